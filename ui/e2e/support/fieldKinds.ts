// The ontology of the field editor tests.
import { readFileSync } from 'node:fs';
import { SAMPLE_ONTOLOGY } from './daemonStack';

/** The sample ontology plus "FieldKinds", whose form carries the general field kinds. */
export function fieldKindsOntology(): unknown {
  const doc = JSON.parse(readFileSync(SAMPLE_ONTOLOGY, 'utf8')) as { objects: Record<string, unknown> };
  doc.objects.field_kinds = {
    ID: 'FieldKinds',
    id_prefix: 'FK',
    description: 'Every general field kind of an instance form',
    petiole: {
      schedule: { ofBranch: 'CronExpression', cardinality: 1, placeholder: 'Schedule' },
      contact: { ofBranch: 'Email', cardinality: 1, placeholder: 'Contact', enum: ['ops@example.org', 'desk@example.org'] },
      tags: { ofBranch: 'text', cardinality: 2, placeholder: 'Tags' },
      price: { ofBranch: 'text', cardinality: 1, placeholder: 'Price', imask: { kind: 'currency' } },
      docs: { ofBranch: 'Document', cardinality: 3, placeholder: 'Docs', api: 'file_upload' },
      place: { ofBranch: 'location', cardinality: 1, placeholder: 'Place', api: 'maps_location' },
      vin: { ofBranch: 'VehicleVin', cardinality: 1, placeholder: 'VIN' },
      due: { ofBranch: 'Date', cardinality: 1, placeholder: 'Due' },
    },
  };
  return doc;
}

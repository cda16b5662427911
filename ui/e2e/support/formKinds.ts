// The ontology of the instance form tests: the field kinds' ontology plus
// "FormKinds", whose form carries agent model and tools, references, payment
// fields and a required field.
import { fieldKindsOntology } from './fieldKinds';

export function formKindsOntology(): unknown {
  const doc = fieldKindsOntology() as { objects: Record<string, unknown> };
  doc.objects.form_kinds = {
    ID: 'FormKinds',
    id_prefix: 'FM',
    description: 'Agent fields, references and a required field',
    petiole: {
      title: { ofBranch: 'text', cardinality: 1, placeholder: 'Title', required: true },
      contact: { ofBranch: 'Email', cardinality: 1, placeholder: 'Contact' },
      model: { ofBranch: 'AgentModel', cardinality: 1, placeholder: 'Model' },
      tools: { ofBranch: 'AgentTool', cardinality: 'many', placeholder: 'Tools' },
      members: { ofBranch: 'person_instance', cardinality: 3, placeholder: 'Members' },
      card: { ofBranch: 'CardNumber', cardinality: 1, placeholder: 'Card' },
      cvv: { ofBranch: 'CVV', cardinality: 1, placeholder: 'CVV' },
    },
  };
  return doc;
}

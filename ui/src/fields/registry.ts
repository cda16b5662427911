// Which special editor a form field gets: the first registry entry whose test
// passes (a test that throws counts as no match).
import type { ComponentType } from 'react';
import { AgentModelField } from './AgentModelField';
import { AgentToolEditor } from './AgentToolField';
import { CodeBlockField } from './CodeBlockField';
import { EmailField, PhoneField, WebsiteField, ZipField } from './ContactFields';
import { isCodeBlockField } from './contactValues';
import { CronField } from './CronField';
import { DateField, DateTimeField, DurationField, YearField } from './DateFields';
import type { FieldEditorProps, FieldLike } from './FieldFrame';
import { CardExpiryField, CardNumberField, CvvField, InterestRateField, SecretField, VinField } from './PaymentFields';
import { TimeField, TimeZoneField } from './TimeFields';

export interface FieldEditorEntry {
  id: string;
  test(field: FieldLike): boolean;
  editor: ComponentType<FieldEditorProps>;
}

export const leafTypeOf = (f: FieldLike): string => f.target_leaf_type || f.ofBranch || '';
const leafIs = (...names: string[]) => (f: FieldLike) => names.includes(leafTypeOf(f));

export const fieldEditorRegistry: FieldEditorEntry[] = [
  { id: 'CronExpression', test: leafIs('CronExpression'), editor: CronField },
  { id: 'Timezone', test: leafIs('Timezone'), editor: TimeZoneField },
  { id: 'TimeDuration', test: leafIs('TimeDuration'), editor: DurationField },
  { id: 'Time', test: leafIs('Time'), editor: TimeField },
  { id: 'DateTime', test: leafIs('DateTime'), editor: DateTimeField },
  { id: 'Date', test: (f) => leafTypeOf(f) === 'Date' || f.type === 'date', editor: DateField },
  { id: 'Year', test: leafIs('Year', 'VehicleYear'), editor: YearField },
  { id: 'Email', test: leafIs('Email'), editor: EmailField },
  { id: 'Phone', test: leafIs('Phone'), editor: PhoneField },
  { id: 'Website/HyperLink', test: leafIs('Website', 'HyperLink'), editor: WebsiteField },
  { id: 'Zip', test: leafIs('Zip'), editor: ZipField },
  { id: 'CardNumber', test: leafIs('CardNumber'), editor: CardNumberField },
  { id: 'ExpirationDate', test: leafIs('ExpirationDate'), editor: CardExpiryField },
  { id: 'CVV', test: leafIs('CVV'), editor: CvvField },
  { id: 'VehicleVin', test: leafIs('VehicleVin'), editor: VinField },
  { id: 'WebhookSecretRef', test: leafIs('WebhookSecretRef', 'APIKey', 'PasswordHash'), editor: SecretField },
  { id: 'CodeBlock', test: isCodeBlockField, editor: CodeBlockField },
  { id: 'InterestRate', test: leafIs('InterestRate'), editor: InterestRateField },
  { id: 'AgentModel', test: leafIs('AgentModel'), editor: AgentModelField },
  { id: 'AgentTool', test: leafIs('AgentTool'), editor: AgentToolEditor },
];

export function findFieldEditor(field: FieldLike, registry: readonly FieldEditorEntry[] = fieldEditorRegistry): FieldEditorEntry | undefined {
  for (const entry of registry) {
    try {
      if (entry.test(field)) return entry;
    } catch {
      // a broken test is no match
    }
  }
  return undefined;
}

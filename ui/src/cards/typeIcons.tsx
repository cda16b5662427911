// One icon per well-known instance type; other types share a generic one.
import {
  Activity, ArrowLeftRight, BadgeCheck, Bot, Box, Building2, Car, Clock, Contact, CreditCard, FileText, Flag,
  FolderKanban, Gavel, Handshake, Landmark, Mail, MapPin, MessageSquare, Plug, Scale, ShieldCheck, SquareCheck,
  TriangleAlert, Umbrella, User, Users, type LucideIcon,
} from 'lucide-react';

const ICONS: Record<string, LucideIcon> = {
  Person: User, User, Company: Building2, BankAccount: Landmark, PaymentCard: CreditCard,
  MoneyTransaction: ArrowLeftRight, Settlement: Handshake, Investor: Users, Relationship: Users, Case: Scale,
  Lien: Scale, Matter: Gavel, Project: FolderKanban, Milestone: Flag, Event: Flag, TimeEntry: Clock,
  StatusUpdate: Activity, Communication: MessageSquare, Contact, Vehicle: Car, Doc: FileText, DocRepo: FileText,
  Task: SquareCheck, Agent: Bot, ApprovalRequest: ShieldCheck, InsuranceClaim: Umbrella, Envelope: Mail,
  Address: MapPin, API: Plug, Incident: TriangleAlert, Staff: BadgeCheck,
};

export function typeIconComponent(type: string | null | undefined): LucideIcon {
  return (type && ICONS[type]) || Box;
}

export function TypeIcon({ type, size = 14 }: { type: string | null | undefined; size?: number }) {
  const Icon = typeIconComponent(type);
  return <Icon size={size} aria-hidden data-type-icon={type ?? ''} />;
}

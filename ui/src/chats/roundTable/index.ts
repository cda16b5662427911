export { RoundTableTranscript } from './RoundTableTranscript';
export type { LiveTurn, RoundTableTranscriptProps } from './RoundTableTranscript';
export { AttachmentNames, BranchPager, InjectionCard, PromptCard } from './cards';
export type { BranchPagerProps, InjectionCardProps, PromptCardProps, PromptComposerData, ResendRequest } from './cards';
export { QuestionCard, answerBody, questionsOf } from './QuestionCard';
export type { Question, QuestionCardProps, QuestionRequest } from './QuestionCard';
export * from './timeline';

export * from './chatClient';
export * from './chatData';
export { useChats } from './useChats';
export type { ChatsData } from './useChats';
export { ChatSearchBox, ConversationList } from './ConversationList';
export type { ConversationListProps } from './ConversationList';
export { MAX_UPLOAD_BYTES, NewChatScreen, openCreatedChat, uploadFiles } from './NewChatScreen';
export type { Attachment, NewChatScreenProps } from './NewChatScreen';

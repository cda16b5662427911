// The two backend calls of the feedback form.

import { apiRequest } from './requestLayer';

export interface FeedbackBody {
  subject: string;
  message: string;
  context: Record<string, unknown>;
}

export function submitFeedback<T = unknown>(body: FeedbackBody): Promise<T> {
  return apiRequest<T>('/feedback', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

/** The activity feed's latest entries; the limit is sent only when it is a number above 0. */
export function getFeedEntries<T = unknown>(limit?: number): Promise<T> {
  const q = typeof limit === 'number' && limit > 0 ? `?limit=${limit}` : '';
  return apiRequest<T>(`/apps/feed/entries${q}`);
}

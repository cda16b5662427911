// Records a transcript turn view reads. Turns come from the backend's round
// records (converted by the round-table transcript); pending tools are kept
// per task by the agent run store while their calls are in flight.

export interface TokenUsage {
  prompt_tokens?: number;
  cached_input_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
  model?: string;
}

export interface CostEstimate {
  usd_input?: number;
  usd_cached?: number;
  usd_output?: number;
  usd_total?: number;
  model?: string;
  source?: string;
}

export interface ToolCall {
  name: string;
  args: Record<string, unknown>;
  result: string;
  is_error: boolean;
  duration_ms?: number;
  bytes?: number;
}

export interface TurnRecord {
  turn: number;
  speaker_id: string;
  speaker_role: string;
  speaker_name?: string;
  started_at: string;
  ended_at: string;
  thought: string;
  tool_calls: ToolCall[];
  status?: string;
  engine_round?: number;
  is_human?: boolean;
  is_summary?: boolean;
  is_synthesis?: boolean;
  usage?: TokenUsage;
  cost_estimate?: CostEstimate;
}

export interface PendingTool {
  id: string;
  task_id?: string;
  tool_name: string;
  args: Record<string, unknown>;
  /** Epoch milliseconds. */
  started_at: number;
  stdout_buffer: string;
  stderr_buffer: string;
  artifacts: string[];
  progress_elapsed_ms?: number;
  progress_message?: string | null;
  /** Latest screenshot: base64 JPEG without a data-URL prefix. */
  browser_frame?: string;
  browser_url?: string;
  browser_title?: string;
  browser_session_key?: string;
}

export type NoteKey = 'T' | 'A' | 'R';

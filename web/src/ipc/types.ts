// The back end's answers, as the commands write them. Optional keys that the
// back end leaves out are `?:`; keys it writes as null are `| null`.

export type Agent = 'workbuddy' | 'qwenwork' | 'doubaowork';
export type SessionKind = 'main' | 'subagent';
export type DurationSource = 'reported' | 'inferred' | 'estimated' | 'missing';
export type ExportFormat = 'markdown' | 'csv';
export type StepKind = 'user_prompt' | 'model_output' | 'tool_result' | 'turn_end' | 'context_snapshot';
export type Bucket = 'model' | 'tool' | 'interaction' | 'other';

export const AGENTS: readonly Agent[] = ['workbuddy', 'qwenwork', 'doubaowork'];
export const KINDS: readonly SessionKind[] = ['main', 'subagent'];

export interface TurnFilter {
  agents: Agent[];
  recent: number | null;
  kinds: SessionKind[];
  since_ms: number | null;
  until_ms: number | null;
}

export interface DurationStats {
  count: number;
  min: number;
  p50: number;
  p90: number;
  max: number;
}

export interface Usage {
  input_tokens: number | null;
  output_tokens: number | null;
  cached_tokens: number | null;
  reasoning_tokens: number | null;
  cost: number | null;
  cost_unit: string | null;
}

export interface ContextUsage {
  total_tokens: number | null;
  system_prompt_tokens: number | null;
  conversation_tokens: number | null;
  tools_tokens: number | null;
  mcp_tokens: number | null;
  skills_tokens: number | null;
}

export interface ToolStatValue {
  calls: number;
  failures: number;
  ms: number | null;
}

export interface ModelStatValue {
  steps: number;
  ms: number | null;
  input_tokens: number | null;
  output_tokens: number | null;
  cost: number | null;
}

export interface NamedToolStat extends ToolStatValue {
  tool: string;
}

export interface NamedModelStat extends ModelStatValue {
  model: string;
}

export interface Step {
  seq: number;
  at_ms: number;
  kind: StepKind;
  bucket: Bucket;
  duration_ms: number;
  tool?: string;
  status?: string;
  model?: string;
  step_index: number;
  is_step_start: boolean;
  usage?: Usage;
  has_error: boolean;
}

export interface Turn {
  ordinal: number;
  started_ms: number;
  ended_ms: number;
  marker_ms: number | null;
  end_reason?: string;
  model_ms: number;
  tool_ms: number;
  interaction_ms: number;
  other_ms: number;
  step_count: number;
  steps_with_usage: number;
  tool_call_count: number;
  tool_fail_count: number;
  model_error_count: number;
  usage: Usage;
  context?: ContextUsage;
  tool_stats: Record<string, ToolStatValue>;
  model_stats: Record<string, ModelStatValue>;
  steps: Step[];
  reported_ms?: number;
  duration_source: DurationSource;
  split: DurationSource;
}

export interface TurnRow {
  id: number;
  session_rowid: number;
  session_id: string;
  session_kind: SessionKind;
  session_title?: string;
  session_group?: string;
  benchmark_label?: string;
  agent: Agent;
  workspace_hash: string | null;
  source_mtime_ms: number;
  turn: Turn;
}

export interface TurnDetail extends TurnRow {
  session_cost: [string, number | null] | null;
  session_context_tokens: number | null;
}

export interface TaskRow {
  session_rowid: number;
  session_id: string;
  session_kind: SessionKind;
  title?: string;
  group_name?: string;
  benchmark_label?: string;
  started_ms: number;
  last_active_ms: number;
  turn_count: number;
  active_ms: number;
  model_ms: number;
  tool_ms: number;
  interaction_ms: number;
  other_ms: number;
  step_count: number;
  tool_call_count: number;
  tool_fail_count: number;
  model_error_count: number;
  input_tokens: number | null;
  cached_tokens: number | null;
  output_tokens: number | null;
  reasoning_tokens: number | null;
  // Summed across units by the back end: never shown as one amount.
  cost: number | null;
  cost_unit: string | null;
  dominant_model?: string;
  top_tool?: string;
  top_tool_ms: number | null;
  context?: ContextUsage;
}

export interface TaskDetail extends TaskRow {
  tool_stats: Record<string, ToolStatValue>;
  model_stats: Record<string, ModelStatValue>;
  turns: TurnRow[];
}

export interface Warnings {
  unknown_event_types?: Record<string, number>;
  skipped_lines: number;
  events_without_timestamp: number;
  orphan_tool_results: number;
  orphan_model_events: number;
  out_of_order_events: number;
  duplicate_usage_records: number;
  inconsistent_reported_durations: number;
}

export interface Overview {
  sessions: number;
  turns: number;
  turns_with_end_marker: number;
  turns_with_reported_duration: number;
  turns_with_estimated_duration: number;
  turns_without_split: number;
  calendar_ms: number;
  active_ms: number;
  split_ms: number;
  idle_ms: number;
  model_ms: number;
  tool_ms: number;
  interaction_ms: number;
  other_ms: number;
  steps: number;
  steps_with_usage: number;
  tool_calls: number;
  tool_failures: number;
  model_errors: number;
  input_tokens: number | null;
  cached_tokens: number | null;
  output_tokens: number | null;
  reasoning_tokens: number | null;
  cost_by_unit: Record<string, number | null>;
  session_cost_by_unit: Record<string, number | null>;
  sessions_with_cost: number;
  session_context_tokens: number | null;
  turn_duration_ms: DurationStats;
  step_latency_ms: DurationStats;
  by_tool: NamedToolStat[];
  by_model: NamedModelStat[];
  end_reasons: Record<string, number>;
  warnings: Warnings;
  sources: Record<string, DurationSource>;
}

export interface Structure {
  kinds: string[];
  fields: Record<string, string[]>;
}

export interface FingerprintStatus {
  agent: Agent;
  app_version: string | null;
  baseline_version: string | null;
  baseline_digest: string;
  seen_digest: string;
  additions: Structure;
  addition_lines: string[];
  updated_at_ms: number;
}

export interface AgentStatus {
  agent: Agent;
  implemented: boolean;
  root: string | null;
  root_found: boolean;
  app_version: string | null;
  sources: number;
  sessions: number;
  turns: number;
  last_parsed_ms: number | null;
  warnings: Warnings;
  fingerprint: FingerprintStatus | null;
}

export interface CoverageRow {
  metric: string;
  source: DurationSource;
  note: string;
}

export interface AgentCoverage {
  agent: Agent;
  applies_to: string;
  app_version: string | null;
  rows: CoverageRow[];
}

export interface Settings {
  show_titles: boolean;
}

export interface ScanFailure {
  label: string;
  error: string;
}

export interface AgentScanReport {
  agent: Agent;
  implemented: boolean;
  root: string | null;
  root_found: boolean;
  app_version: string | null;
  discovered: number;
  parsed: number;
  unchanged: number;
  removed: number;
  failures: ScanFailure[];
  elapsed_ms: number;
  fingerprint: FingerprintStatus | null;
}

export interface ScanResult {
  agents: AgentScanReport[];
}

export type ScanPhase = 'discovering' | 'parsing' | 'done';

export interface ScanProgress {
  agent: Agent;
  phase: ScanPhase;
  done: number;
  total: number;
}

export interface AgentBenchmark {
  agent: Agent;
  runs: number;
  duration_ms: DurationStats;
  avg_duration_ms: number;
  duration_source: DurationSource;
  split_runs: number;
  split_ms: number;
  model_ms: number;
  tool_ms: number;
  interaction_ms: number;
  tool_calls: number;
  tool_failures: number;
  model_errors: number;
  output_tokens: number | null;
  cost_by_unit: Record<string, number | null>;
  session_cost_by_unit: Record<string, number | null>;
}

export interface BenchmarkSummary {
  label: string;
  total_runs: number;
  agents: AgentBenchmark[];
}

export interface UpdateCheck {
  current_version: string;
  latest_version: string;
  has_update: boolean;
  pub_date: string | null;
  notes: string;
  download_url: string | null;
  sha256: string | null;
  force: boolean;
  platform: string;
}

export type UpdatePhase = 'downloading' | 'verifying' | 'installing';

export interface UpdateProgress {
  phase: UpdatePhase;
  downloaded: number;
  total: number | null;
  percent: number | null;
}

// Every command with its arguments and its answer: `invoke` is typed by this map.
export interface Commands {
  scan: [{ force: boolean }, ScanResult];
  overview: [{ filter: TurnFilter }, Overview];
  tasks: [{ filter: TurnFilter; limit: number }, TaskRow[]];
  task: [{ sessionRowid: number }, TaskDetail | null];
  turns: [{ filter: TurnFilter; limit: number }, TurnRow[]];
  count: [{ filter: TurnFilter }, number];
  turn: [{ id: number }, TurnDetail | null];
  status: [Record<string, never>, AgentStatus[]];
  coverage: [Record<string, never>, AgentCoverage[]];
  review: [{ agent: Agent }, null];
  settings: [Record<string, never>, Settings];
  set_show_titles: [{ show: boolean }, Settings];
  clear_store: [Record<string, never>, null];
  export_overview: [{ filter: TurnFilter; format: ExportFormat }, string];
  export_turn: [{ id: number; format: ExportFormat }, string];
  save_export: [{ filename: string; content: string }, string];
  reveal_in_finder: [{ path: string }, null];
  set_benchmark: [{ id: number; label: string | null }, string | null];
  set_task_benchmark: [{ sessionRowid: number; label: string | null }, string | null];
  benchmarks: [Record<string, never>, BenchmarkSummary[]];
  benchmark_labels: [Record<string, never>, string[]];
  app_version: [Record<string, never>, string];
  check_update: [Record<string, never>, UpdateCheck];
  install_update: [{ downloadUrl: string; sha256: string | null }, null];
}

export type CommandName = keyof Commands;

export interface Events {
  'scan-progress': ScanProgress;
  'data-updated': ScanResult;
  'kestrune://update-progress': UpdateProgress;
}

export type EventName = keyof Events;

// Tool labels and the name families that share a renderer across providers.

const LABELS: Record<string, string> = {
  nav: 'Nav',
  zentha_traverse: 'Graph Traversal',
  zentha_query: 'Database Query',
  zentha_schema: 'Inspect Schema',
  zentha_write: 'Write to Graph',
  write_artifact: 'Create Artifact',
  delegate_task: 'Delegate to Agent',
  read_artifact: 'Read Artifact',
  list_artifacts: 'List Artifacts',
  execute_lab_code: 'Run Code',
  request_human_approval: 'Request Approval',
  create_subtask: 'Plan Subtask',
  evaluate_output: 'Self-Evaluate',
  discover_agents: 'Find Agents',
  web_search: 'Web Search',
  web_fetch: 'Web Fetch',
};

/** The label a tool call shows: a known name's label, else the name in words (an MCP tool by its own name). */
export function toolDisplayName(toolName: string): string {
  const name = typeof toolName === 'string' ? toolName : '';
  if (Object.hasOwn(LABELS, name)) return LABELS[name];
  let base = name;
  if (base.startsWith('mcp_') && base.includes('__')) base = base.slice(base.lastIndexOf('__') + 2);
  return base
    .replace(/_/g, ' ')
    .split(' ')
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(' ');
}

const WEB_SEARCH = /(^|_|:)(web[_-]?search|websearch|search_exa|brave_web_search|google_search|firecrawl_search|tavily_search|serper_search)(_|$)/i;
const WEB_FETCH = /(^|_|:)(web[_-]?fetch|webfetch|fetch_exa|read_url|read_page|firecrawl_scrape|firecrawl_crawl|tavily_extract)(_|$)/i;
const FILE_READ = /(^|_|:)(read_file|read_text_file|read_multiple_files|fs_read)(_|$)/i;

export const isWebSearchTool = (name: string): boolean => WEB_SEARCH.test(name);
export const isWebFetchTool = (name: string): boolean => WEB_FETCH.test(name);
export const isFileReadTool = (name: string): boolean => FILE_READ.test(name);

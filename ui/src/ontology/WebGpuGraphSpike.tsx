export function WebGpuGraphSpike(_props: { onNodeClick?: unknown; isActive: boolean }) {
  return null;
}

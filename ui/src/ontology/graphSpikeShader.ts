// Shader module of the WebGPU graph experiment: a drift toward the centre,
// visibility culling, and instanced quads and lines.
//
// The compute entry points write the nodes and the visibility marks through
// group 0; the vertex entry points read the same two buffers through group 1.
// A vertex stage may not see a storage buffer bound read-write (shader module
// creation fails on every implementation), so one bind group over all four
// buffers cannot serve both kinds of pipeline: the render pipelines get
// read-only views of their own.
export const graphSpikeShader = /* wgsl */ `
struct Node {
  pos: vec2<f32>,
  vel: vec2<f32>,
  radius: f32,
  degree: u32,
};

struct Link {
  src: u32,
  dst: u32,
};

struct Uniforms {
  nodeCount: u32,
  linkCount: u32,
  width: f32,
  height: f32,
  zoomK: f32,
  zoomX: f32,
  zoomY: f32,
  dt: f32,
};

@group(0) @binding(0) var<storage, read_write> nodes: array<Node>;
@group(0) @binding(1) var<storage, read> links: array<Link>;
@group(0) @binding(2) var<storage, read_write> visible: array<u32>;
@group(0) @binding(3) var<uniform> u: Uniforms;
@group(1) @binding(0) var<storage, read> drawNodes: array<Node>;
@group(1) @binding(1) var<storage, read> drawVisible: array<u32>;

@compute @workgroup_size(64)
fn physics_main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= u.nodeCount) { return; }
  var n = nodes[i];
  let centre = vec2<f32>(u.width * 0.5, u.height * 0.5);
  n.vel = n.vel * 0.985 + (centre - n.pos) * 0.00018;
  n.pos = n.pos + n.vel * u.dt;
  nodes[i] = n;
}

fn toScreen(p: vec2<f32>) -> vec2<f32> {
  return p * u.zoomK + vec2<f32>(u.zoomX, u.zoomY);
}

fn toClip(s: vec2<f32>) -> vec4<f32> {
  return vec4<f32>(s.x / u.width * 2.0 - 1.0, 1.0 - s.y / u.height * 2.0, 0.0, 1.0);
}

@compute @workgroup_size(64)
fn cull_main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= u.nodeCount) { return; }
  let s = toScreen(nodes[i].pos);
  let r = max(1.0, nodes[i].radius * u.zoomK);
  let nx = clamp(s.x, 0.0, u.width);
  let ny = clamp(s.y, 0.0, u.height);
  let d = vec2<f32>(s.x - nx, s.y - ny);
  if (dot(d, d) <= r * r) {
    visible[i] = i;
  } else {
    visible[i] = 4294967295u;
  }
}

struct NodeOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) local: vec2<f32>,
};

@vertex
fn node_vs(@builtin(vertex_index) v: u32, @builtin(instance_index) inst: u32) -> NodeOut {
  var corners = array<vec2<f32>, 6>(
    vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0),
    vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0));
  var out: NodeOut;
  let c = corners[v];
  out.local = c;
  if (drawVisible[inst] == 4294967295u) {
    out.clip = vec4<f32>(-2.0, -2.0, 0.0, 1.0);
    return out;
  }
  let n = drawNodes[inst];
  let s = toScreen(n.pos) + c * max(1.0, n.radius * u.zoomK);
  out.clip = toClip(s);
  return out;
}

@fragment
fn node_fs(in: NodeOut) -> @location(0) vec4<f32> {
  let d = length(in.local);
  if (d > 1.0) { discard; }
  return vec4<f32>(0.92, 0.92, 0.92, smoothstep(1.0, 0.88, d));
}

@vertex
fn link_vs(@builtin(vertex_index) v: u32, @builtin(instance_index) inst: u32) -> @builtin(position) vec4<f32> {
  let l = links[inst];
  var idx = l.src;
  if (v == 1u) { idx = l.dst; }
  return toClip(toScreen(drawNodes[idx].pos));
}

@fragment
fn link_fs() -> @location(0) vec4<f32> {
  return vec4<f32>(0.65, 0.65, 0.65, 0.13);
}
`;

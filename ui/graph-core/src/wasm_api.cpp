// The flat C interface of graph_core.wasm. Results leave through a GcBuf the
// caller provides: the core allocates the bytes, the caller copies them out
// and releases them with gc_free. A status of 0 means success; otherwise the
// buffer holds the error text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "graph_core/layout.hpp"
#include "graph_core/registry.hpp"

#if defined(__wasm__)
// The attribute fixes the name under which the module exports the function. Other builds ignore
// the name argument and rely on C linkage alone.
#define GC_EXPORT(name) extern "C" __attribute__((export_name(name)))
#else
#define GC_EXPORT(name) extern "C"
#endif

// Must keep this field order and these types, since callers read the struct straight from memory.
// Its pointer is owned by the caller once filled.
struct GcBuf {
  std::uint8_t* ptr;
  std::size_t len;
};

namespace {

// Overwrites `out` without freeing what it held, so a caller reusing a buffer has to release the
// old bytes first. At least one byte is requested because malloc may return null for size 0; `len`
// still says 0, and the copy is skipped.
void put(GcBuf* out, const void* data, std::size_t len) {
  out->ptr = static_cast<std::uint8_t*>(std::malloc(len ? len : 1));
  out->len = len;
  if (len) std::memcpy(out->ptr, data, len);
}

void put_text(GcBuf* out, const std::string& text) { put(out, text.data(), text.size()); }

// Copies nothing, so the caller's bytes must stay in place for as long as the view is used.
std::string_view view(const std::uint8_t* ptr, std::size_t len) {
  return std::string_view(reinterpret_cast<const char*>(ptr), len);
}

using graph_core::WasmInstanceRegistry;

}  // namespace

// Uses the same heap as the result buffers, so gc_free releases both kinds of block. Size 0 still
// asks for one byte.
GC_EXPORT("gc_alloc") void* gc_alloc(std::size_t size) { return std::malloc(size ? size : 1); }

GC_EXPORT("gc_free") void gc_free(void* ptr) { std::free(ptr); }

// `out` is filled on both paths, with the layout on 0 and the error text on 1, so the caller frees
// it either way.
GC_EXPORT("gc_compute_layout_slim_binary")
std::int32_t gc_compute_layout_slim_binary(const std::uint8_t* data, std::size_t len, GcBuf* out) {
  auto bytes = graph_core::compute_layout_slim_binary(data, len);
  if (!bytes) {
    put_text(out, bytes.error().full());
    return 1;
  }
  put(out, bytes->data(), bytes->size());
  return 0;
}

GC_EXPORT("gc_registry_new") WasmInstanceRegistry* gc_registry_new() { return new WasmInstanceRegistry(); }

// Takes a pointer from gc_registry_new. Such a pointer must not go to gc_free, which would skip
// the destructor and mismatch new with free.
GC_EXPORT("gc_registry_delete") void gc_registry_delete(WasmInstanceRegistry* registry) { delete registry; }

// Writes `count` only on success and `err` only on failure. The caller should read and free `err`
// only after a status of 1.
GC_EXPORT("gc_registry_load_from_layout_binary")
std::int32_t gc_registry_load_from_layout_binary(WasmInstanceRegistry* registry, const std::uint8_t* data,
                                                 std::size_t len, std::uint32_t* count, GcBuf* err) {
  auto n = registry->load_from_layout_binary(data, len);
  if (!n) {
    put_text(err, n.error().full());
    return 1;
  }
  *count = *n;
  return 0;
}

// `err` is written only when the status is 1, and stays as the caller left it on success.
GC_EXPORT("gc_registry_store_instance")
std::int32_t gc_registry_store_instance(WasmInstanceRegistry* registry, const std::uint8_t* key, std::size_t key_len,
                                        const std::uint8_t* json, std::size_t json_len, GcBuf* err) {
  auto st = registry->store_instance(view(key, key_len), view(json, json_len));
  if (!st) {
    put_text(err, st.error().full());
    return 1;
  }
  return 0;
}

// 1 with the record's JSON in `out`, 0 when the key is not stored.
GC_EXPORT("gc_registry_get_instance_by_id")
std::int32_t gc_registry_get_instance_by_id(const WasmInstanceRegistry* registry, const std::uint8_t* key,
                                            std::size_t key_len, GcBuf* out) {
  auto json = registry->get_instance_by_id(view(key, key_len));
  // A missing key leaves `out` untouched, so its pointer means nothing unless the call returned 1.
  if (!json) return 0;
  put_text(out, *json);
  return 1;
}

// Has no status because an unknown start key also yields JSON; `out` is filled on each call and
// has to be freed each time.
GC_EXPORT("gc_registry_traverse_levels")
void gc_registry_traverse_levels(const WasmInstanceRegistry* registry, const std::uint8_t* key, std::size_t key_len,
                                 const std::uint8_t* algo, std::size_t algo_len, std::int64_t max_depth,
                                 GcBuf* out) {
  put_text(out, registry->traverse_levels(view(key, key_len), view(algo, algo_len), max_depth));
}

GC_EXPORT("gc_registry_node_count") std::uint32_t gc_registry_node_count(const WasmInstanceRegistry* registry) {
  return registry->node_count();
}

GC_EXPORT("gc_registry_instance_count")
std::uint32_t gc_registry_instance_count(const WasmInstanceRegistry* registry) {
  return registry->instance_count();
}

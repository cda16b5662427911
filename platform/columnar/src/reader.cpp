#include "columnar/reader.hpp"

namespace columnar {

crv::Result<std::unique_ptr<TableReader>> open_parquet(const std::filesystem::path&, const OpenOptions&) {
  return crv::fail("parquet reader not built yet");
}
crv::Result<std::unique_ptr<TableReader>> open_arrow_ipc(const std::filesystem::path&, const OpenOptions&) {
  return crv::fail("arrow ipc reader not built yet");
}
crv::Result<std::unique_ptr<TableReader>> open_file(const std::filesystem::path&, const OpenOptions&) {
  return crv::fail("not built yet");
}
crv::Result<std::unique_ptr<TableReader>> parquet_from_buffer(std::string) { return crv::fail("not built yet"); }
crv::Result<std::unique_ptr<TableReader>> arrow_ipc_from_buffer(std::string) { return crv::fail("not built yet"); }

}  // namespace columnar

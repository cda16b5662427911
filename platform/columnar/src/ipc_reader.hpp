/*
 * Declares the call that takes ownership of a Source and yields a TableReader.
 */
#pragma once
#include <memory>

#include "columnar/reader.hpp"
#include "source.hpp"

namespace columnar::detail {

[[nodiscard]] crv::Result<std::unique_ptr<TableReader>> open_ipc_source(std::unique_ptr<Source> source);

}  // namespace columnar::detail

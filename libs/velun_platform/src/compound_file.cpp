#include "velun_platform/compound_file.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <memory>
#include <string>

namespace velun_platform::compound_file {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

}  // namespace

std::optional<std::string> stream(std::string_view file, std::string_view name, std::size_t limit) {
  // The memory input borrows the bytes (no copy, not freed by it).
  Owned<GsfInput> input(
      gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()), static_cast<gsf_off_t>(file.size()), FALSE));
  if (!input) return std::nullopt;
  Owned<GsfInfile> container(gsf_infile_msole_new(input.get(), nullptr));
  if (!container) return std::nullopt;
  const std::string wanted(name);
  Owned<GsfInput> child(gsf_infile_child_by_name(container.get(), wanted.c_str()));
  if (!child) return std::nullopt;
  const gsf_off_t size = gsf_input_size(child.get());
  if (size < 0 || static_cast<std::uint64_t>(size) > limit) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0 &&
      gsf_input_read(child.get(), bytes.size(), reinterpret_cast<guint8*>(bytes.data())) == nullptr) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace velun_platform::compound_file

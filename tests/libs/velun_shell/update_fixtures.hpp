#pragma once
// What the updater's tests build: a signing key and minisign signatures
// made with libsodium, update archives written with libarchive (entries of
// every kind, hostile ones included), and an install layout
// <root>/velun/<version>/velun with its "current" link.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace update_test {

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

template <class Bytes>
std::string raw(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An Ed25519 key with a minisign key id.
struct SigningKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  SigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  // The public-key file's text.
  std::string public_text() const {
    return "untrusted comment: minisign public key\n" + base64("Ed" + raw(key_id) + raw(public_key)) + "\n";
  }
  // What the updater is built with: the Base64 of that text.
  std::string pubkey() const { return base64(public_text()); }

  std::array<unsigned char, 64> sign_raw(const std::string& message) const {
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key.data());
    return signature;
  }

  // The signature file's text; prehashed: "ED" (BLAKE2b-512 of the message)
  // rather than "Ed".
  std::string signature_text(const std::string& message, const std::string& trusted_comment,
                             bool prehashed = true) const {
    std::string signed_bytes = message;
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      signed_bytes = raw(hash);
    }
    const auto signature = sign_raw(signed_bytes);
    const auto global = sign_raw(raw(signature) + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + raw(key_id) + raw(signature)) + "\n" +
           "trusted comment: " + trusted_comment + "\n" + base64(raw(global)) + "\n";
  }
  // What a manifest carries: the Base64 of that text.
  std::string signature(const std::string& message, const std::string& trusted_comment,
                        bool prehashed = true) const {
    return base64(signature_text(message, trusted_comment, prehashed));
  }
};

// One archive entry.
struct Entry {
  enum class Kind { file, folder, link, hard_link, device, fifo };
  std::string name;
  Kind kind = Kind::file;
  std::string content;  // file: its bytes; link and hard link: the target
  int mode = 0644;
};

inline Entry file(std::string name, std::string content, int mode = 0644) {
  return {std::move(name), Entry::Kind::file, std::move(content), mode};
}
inline Entry link(std::string name, std::string target) {
  return {std::move(name), Entry::Kind::link, std::move(target), 0777};
}

// A gzip-compressed tar archive of the entries, in memory.
inline std::string tar_gz(const std::vector<Entry>& entries) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  std::vector<char> buffer(1 << 22);
  size_t used = 0;
  if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory failed");
  }
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.mode);
    switch (item.kind) {
      case Entry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case Entry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case Entry::Kind::hard_link:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case Entry::Kind::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, 0x0103);  // the null device's numbers
        break;
      case Entry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == Entry::Kind::file) archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// A release of the program: velun prints its version, a library and a
// relative link beside it.
inline std::vector<Entry> release_entries(const std::string& version) {
  return {file("velun", "#!/bin/sh\necho " + version + "\n", 0755), {"lib", Entry::Kind::folder, "", 0755},
          file("lib/libvelun.so.1", "library " + version), link("lib/libvelun.so", "libvelun.so.1"),
          link("share-lib", "lib/libvelun.so.1")};
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// <folder>/velun/<version>/velun with "current" naming that version.
inline std::filesystem::path make_layout(const std::filesystem::path& folder, const std::string& version) {
  const auto root = folder / "velun";
  std::filesystem::create_directories(root / version);
  write_file(root / version / "velun", "#!/bin/sh\necho " + version + "\n");
  std::filesystem::permissions(root / version / "velun", std::filesystem::perms(0755));
  std::filesystem::create_directory_symlink(version, root / "current");
  return root / version / "velun";
}

// Every name under a folder with its kind and content or target, to see
// that a refused install changed nothing.
inline std::string tree_of(const std::filesystem::path& folder) {
  std::string out;
  std::vector<std::filesystem::path> names;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) {
    names.push_back(it->path());
  }
  std::sort(names.begin(), names.end());
  for (const auto& path : names) {
    out += std::filesystem::relative(path, folder).string();
    if (std::filesystem::is_symlink(path)) out += " -> " + std::filesystem::read_symlink(path).string();
    else if (std::filesystem::is_regular_file(path)) out += " = " + read_file(path);
    out += "\n";
  }
  return out;
}

}  // namespace update_test

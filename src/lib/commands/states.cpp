#include "lib/commands/states.hpp"

#include "api_transport/api_transport.hpp"
#include "crypto/crypto.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "transfer/transfer.hpp"
#include "upload_journal/upload_journal.hpp"

namespace velun_lib::commands {
namespace {

template <class T>
std::optional<bool> has(const velun_shell::States& states) {
  return states.state<T>() != nullptr;
}

}  // namespace

std::optional<bool> state_registered(const velun_shell::States& states, StateId id) {
  switch (id) {
    case StateId::Requests:
      return has<api_transport::Requests>(states);
    case StateId::Transfers:
      return has<transfer::Transfers>(states);
    case StateId::TransferWork:
      return has<transfer::TransferWork>(states);
    case StateId::UploadJournal:
      return has<upload_journal::UploadJournal>(states);
    case StateId::KeyManager:
      return has<crypto::KeyManager>(states);
    case StateId::Refreshes:
      return has<file_drag::Refreshes>(states);
    case StateId::DownloadStorage:
      return has<download_storage::DownloadStorage>(states);
    case StateId::Shutdown:
    case StateId::Confirmations:
    case StateId::Assistant:
    case StateId::WindowState:
    case StateId::FileMenu:
    case StateId::Desktop:
      break;
  }
  return std::nullopt;
}

}  // namespace velun_lib::commands

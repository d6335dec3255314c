#include "crypto.hpp"

#include "lib/context.hpp"
#include "velun_platform/secret_service_store.hpp"

namespace velun_lib::crypto {

std::shared_ptr<KeyManager> system_keys() {
  return std::make_shared<KeyManager>(
      std::make_unique<velun_platform::SecretServiceStore>(std::string(context::identifier)));
}

}  // namespace velun_lib::crypto

# The development flavour's service settings, checked: VELUN_DEV_SERVICE_CONNECT_TO
# (a connect-to mapping "HOST:PORT:127.0.0.1:LOCAL_PORT") and
# VELUN_DEV_SERVICE_CA (the path of a CA's PEM file, read when the program
# starts). They point the service requests and storage transfers of a
# development build (-DVELUN_DEV=ON) at a local service; storage URLs carry
# the API host, so one mapping serves both. Any other build reaches the real
# service and trusts the system's store, so configuring it with either
# setting fails. Runs inside the project's configuration, and on its own
# (cmake -DVELUN_DEV=... -DVELUN_DEV_SERVICE_...=... -P) for the build's tests.
if(NOT VELUN_DEV AND (NOT "${VELUN_DEV_SERVICE_CONNECT_TO}" STREQUAL "" OR NOT "${VELUN_DEV_SERVICE_CA}" STREQUAL ""))
  message(FATAL_ERROR
    "VELUN_DEV_SERVICE_CONNECT_TO and VELUN_DEV_SERVICE_CA point the program at a local development service: "
    "set them only for the development flavour (-DVELUN_DEV=ON), or clear them "
    "(-DVELUN_DEV_SERVICE_CONNECT_TO= -DVELUN_DEV_SERVICE_CA=).")
endif()
if(NOT "${VELUN_DEV_SERVICE_CONNECT_TO}" STREQUAL ""
   AND NOT VELUN_DEV_SERVICE_CONNECT_TO MATCHES "^[A-Za-z0-9.-]+:[0-9]+:127\\.0\\.0\\.1:[0-9]+$")
  message(FATAL_ERROR
    "VELUN_DEV_SERVICE_CONNECT_TO must read HOST:PORT:127.0.0.1:LOCAL_PORT, "
    "for example api.velun.app:443:127.0.0.1:18443; it reads \"${VELUN_DEV_SERVICE_CONNECT_TO}\".")
endif()
if(VELUN_DEV_SERVICE_CA MATCHES "[\"\\\\]")
  message(FATAL_ERROR "VELUN_DEV_SERVICE_CA may not hold a quotation mark or a backslash.")
endif()

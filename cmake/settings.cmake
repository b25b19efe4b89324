# Build settings: every value the program takes from its build, in one place.
# Each is a cache variable (override with -D...=value); all are checked here, so a
# malformed key or a half-configured service stops the configure step.

set(ROZARUZE_APP_NAME "RoZaruzeClient" CACHE STRING "Application name")
set(ROZARUZE_VERSION "2.0.0" CACHE STRING "Version text; a text containing -dev marks a development build")

# Upload service: empty base switches uploading off.
set(ROZARUZE_UPLOAD_BASE "" CACHE STRING "Upload API base (https URL ending in /api/rozaruze/v1), or empty")
set(ROZARUZE_APP_TOKEN "" CACHE STRING "Application token sent as X-RoZaruze-App: 32 bytes as 43 base64url characters, or empty")

# Fleet server and update signing: configured together (both set or both empty).
set(ROZARUZE_FLEET_BASE "https://fleet.rozaruze.invalid" CACHE STRING "Fleet server base (https root URL), or empty")
set(ROZARUZE_UPDATE_KEY "gdkq6oT7/wDZ6PLGuLBtmdYMwzZEYDnk99qCfdNtfzM=" CACHE STRING
    "Update-signing Ed25519 public key, 32 bytes as 44 base64 characters, or empty")
# A text signed under the update-signing key, checked by the self-test; must match the key.
set(ROZARUZE_UPDATE_KEY_TEXT "dodirezu-vozedu|2.0.1|20ef01f02c189e83fc34bfa83af2bdefc22d3d931c8402dd543f53bca4d031e9"
    CACHE STRING "Self-test text signed under the update-signing key")
set(ROZARUZE_UPDATE_KEY_SIG "1boqUhMYH42HWSZB8T+AXcrPH1LfyurZPZJbVb27oX9g+/JWCOvaZb4+RDi6Hd2ncMUo6h8jnRK4axgDw+3JCw=="
    CACHE STRING "Ed25519 signature (64 bytes, base64) of ROZARUZE_UPDATE_KEY_TEXT")
# A second site's key, used only by the self-test to prove that a foreign key is refused.
set(ROZARUZE_SITE_KEY "Pzn3/CruCjp/jYeUCxgglBVqOuJIlAla9LysAKAS9zw=" CACHE STRING "Second site's Ed25519 public key (base64)")
set(ROZARUZE_SITE_TEXT "dodirezu-vozedu|1.9.0|4f508fc0af77a0375419306e292d24543a1abe6b350da76f3d2c1ceb7e9ebf98"
    CACHE STRING "Self-test text signed under the second site's key")
set(ROZARUZE_SITE_SIG "3u1j0RwApt2ZQsLY4K4aadbVCgCEkIKIhaiRzyX7RZ+KqK8twwoeg8eq+z2VRuPCXdcT4jHPWuqEaSsiQZCCDA=="
    CACHE STRING "Ed25519 signature (base64) of ROZARUZE_SITE_TEXT")

# The support service's X25519 public key: the built-in recipient of diagnostic files.
set(ROZARUZE_RECIPIENT_KEY "27472d517aecaabcba8d7ee0cde69868f1b4e748a565937ebff951e669fd473b"
    CACHE STRING "Built-in recipient X25519 public key, 64 lower-case hex digits")

set(ROZARUZE_WEBSITE_ROOT "https://www.rozaruze.invalid" CACHE STRING "Maker's web-site root (https URL)")
set(ROZARUZE_COMPANY_NAME "QuarnoPC Ltd." CACHE STRING "Maker's company name shown in the About box")

# --- checks ---------------------------------------------------------------------------------------
function(rozaruze_require name regex what)
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "${name} = '${${name}}' is not ${what}")
  endif()
endfunction()

# 32 bytes in base64: 43 characters, the last carrying 4 data bits, then one "=".
set(_b64_32 "^[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/]*[AEIMQUYcgkosw048]=$")
set(_b64_64 "^[A-Za-z0-9+/]+[AQgw]==$")

foreach(v ROZARUZE_APP_NAME ROZARUZE_VERSION ROZARUZE_UPLOAD_BASE ROZARUZE_APP_TOKEN ROZARUZE_FLEET_BASE
          ROZARUZE_UPDATE_KEY ROZARUZE_UPDATE_KEY_TEXT ROZARUZE_UPDATE_KEY_SIG ROZARUZE_SITE_KEY
          ROZARUZE_SITE_TEXT ROZARUZE_SITE_SIG ROZARUZE_RECIPIENT_KEY ROZARUZE_WEBSITE_ROOT ROZARUZE_COMPANY_NAME)
  if("${${v}}" MATCHES "[\"\\\\]|[\r\n]")
    message(FATAL_ERROR "${v} must not hold a double quote, a backslash or a line break")
  endif()
endforeach()

rozaruze_require(ROZARUZE_APP_NAME "^[A-Za-z0-9_.-]+$" "a plain file name")
rozaruze_require(ROZARUZE_VERSION "^[0-9]+\\.[0-9]+\\.[0-9]+(-[A-Za-z0-9.]+)?$" "a version like 2.0.0 or 2.0.0-dev")
if(NOT ROZARUZE_UPLOAD_BASE STREQUAL "")
  rozaruze_require(ROZARUZE_UPLOAD_BASE "^https://[^/]+/api/rozaruze/v1$" "an https URL ending in /api/rozaruze/v1")
endif()
if(NOT ROZARUZE_APP_TOKEN STREQUAL "")
  rozaruze_require(ROZARUZE_APP_TOKEN "^[A-Za-z0-9_-]+[AEIMQUYcgkosw048]$" "43 base64url characters (32 bytes)")
  string(LENGTH "${ROZARUZE_APP_TOKEN}" _len)
  if(NOT _len EQUAL 43)
    message(FATAL_ERROR "ROZARUZE_APP_TOKEN must be 43 base64url characters (32 bytes), got ${_len}")
  endif()
endif()

if(ROZARUZE_FLEET_BASE STREQUAL "" AND NOT ROZARUZE_UPDATE_KEY STREQUAL "")
  message(FATAL_ERROR "ROZARUZE_UPDATE_KEY is set but ROZARUZE_FLEET_BASE is empty: configure both or neither")
endif()
if(NOT ROZARUZE_FLEET_BASE STREQUAL "" AND ROZARUZE_UPDATE_KEY STREQUAL "")
  message(FATAL_ERROR "ROZARUZE_FLEET_BASE is set but ROZARUZE_UPDATE_KEY is empty: configure both or neither")
endif()
if(NOT ROZARUZE_FLEET_BASE STREQUAL "")
  rozaruze_require(ROZARUZE_FLEET_BASE "^https://[^/]+$" "an https root URL without a path")
endif()

function(rozaruze_require_len name len)
  string(LENGTH "${${name}}" _l)
  if(NOT _l EQUAL ${len})
    message(FATAL_ERROR "${name} must be ${len} characters, got ${_l}")
  endif()
endfunction()

if(NOT ROZARUZE_UPDATE_KEY STREQUAL "")
  rozaruze_require(ROZARUZE_UPDATE_KEY "${_b64_32}" "a 32-byte Ed25519 key in base64")
  rozaruze_require_len(ROZARUZE_UPDATE_KEY 44)
  if(ROZARUZE_UPDATE_KEY_TEXT STREQUAL "" OR ROZARUZE_UPDATE_KEY_SIG STREQUAL "")
    message(FATAL_ERROR "ROZARUZE_UPDATE_KEY needs its self-test vector: ROZARUZE_UPDATE_KEY_TEXT and ROZARUZE_UPDATE_KEY_SIG")
  endif()
endif()
if(NOT ROZARUZE_UPDATE_KEY_SIG STREQUAL "")
  rozaruze_require(ROZARUZE_UPDATE_KEY_SIG "${_b64_64}" "a 64-byte signature in base64")
  rozaruze_require_len(ROZARUZE_UPDATE_KEY_SIG 88)
endif()
rozaruze_require(ROZARUZE_SITE_KEY "${_b64_32}" "a 32-byte Ed25519 key in base64")
rozaruze_require_len(ROZARUZE_SITE_KEY 44)
rozaruze_require(ROZARUZE_SITE_SIG "${_b64_64}" "a 64-byte signature in base64")
rozaruze_require_len(ROZARUZE_SITE_SIG 88)

rozaruze_require(ROZARUZE_RECIPIENT_KEY "^[0-9a-f]+$" "lower-case hexadecimal")
rozaruze_require_len(ROZARUZE_RECIPIENT_KEY 64)
if(ROZARUZE_RECIPIENT_KEY MATCHES "^0+$")
  message(FATAL_ERROR "ROZARUZE_RECIPIENT_KEY must not be all zero")
endif()

rozaruze_require(ROZARUZE_WEBSITE_ROOT "^https://[^/]+$" "an https root URL without a path")
if(ROZARUZE_COMPANY_NAME STREQUAL "")
  message(FATAL_ERROR "ROZARUZE_COMPANY_NAME must not be empty")
endif()

# Numeric form of the version for the version resource: 2.0.0-dev -> 2,0,0,0.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ "${ROZARUZE_VERSION}")
set(ROZARUZE_VERSION_MAJOR ${CMAKE_MATCH_1})
set(ROZARUZE_VERSION_MINOR ${CMAKE_MATCH_2})
set(ROZARUZE_VERSION_PATCH ${CMAKE_MATCH_3})

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)

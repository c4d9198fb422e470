# The key that update packages must be signed with, and the checks of a release build.
#
# Without VH_UPDATER_PUBKEY, a build that is not a release trusts the stand-in's key
# pair, made here (minisign, no password) in the build folder unless it is there
# already; the stand-in signs with the same files (tools/standin/standin/keys.py).
# Without minisign there is no key, and the launcher runs with self-update off.

set(VH_STANDIN_KEY_DIR "${CMAKE_BINARY_DIR}/standin-keys")

# The base64 of "untrusted comment: stand-in test key, never ship", the start of every
# public-key file the stand-in makes (48 bytes, so its base64 is a prefix of the file's).
set(_vh_standin_key_mark "dW50cnVzdGVkIGNvbW1lbnQ6IHN0YW5kLWluIHRlc3Qga2V5LCBuZXZlciBzaGlw")
# A stand-in key that was once kept in the repository: its secret half is public.
set(_vh_published_key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkQ0NDg5NTVCN0QwQzEzNQpSV1Exd2RDM1ZZbEViWkk4T1piNmdvSTZ4RHg1UHRQdWcrRUp2REtscDNsWnZ6bExsWFo0em1Dawo=")

string(STRIP "${VH_UPDATER_PUBKEY}" VH_BUILD_UPDATER_PUBKEY)
if(VH_BUILD_UPDATER_PUBKEY STREQUAL _vh_published_key AND NOT VH_RELEASE)
  # Build folders configured while that key was the default still hold it in their cache.
  message(STATUS "Updater key: dropping the formerly committed stand-in key from the cache")
  set(VH_UPDATER_PUBKEY "" CACHE STRING "" FORCE)
  set(VH_BUILD_UPDATER_PUBKEY "")
endif()

if(VH_BUILD_UPDATER_PUBKEY STREQUAL "" AND NOT VH_RELEASE)
  find_package(Python3 COMPONENTS Interpreter)
  find_program(VH_MINISIGN minisign)
  if(Python3_Interpreter_FOUND AND VH_MINISIGN)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/standin/standin.py keygen
              --dir ${VH_STANDIN_KEY_DIR}
      RESULT_VARIABLE _vh_keygen_status OUTPUT_QUIET ERROR_VARIABLE _vh_keygen_error)
    if(_vh_keygen_status EQUAL 0)
      file(READ "${VH_STANDIN_KEY_DIR}/updater.pub.b64" VH_BUILD_UPDATER_PUBKEY)
      string(STRIP "${VH_BUILD_UPDATER_PUBKEY}" VH_BUILD_UPDATER_PUBKEY)
      message(STATUS "Updater key: the stand-in's, in ${VH_STANDIN_KEY_DIR}")
    else()
      message(WARNING "Updater key: the stand-in's key pair could not be made (${_vh_keygen_error}); "
                      "self-update is switched off in this build")
    endif()
  else()
    message(STATUS "Updater key: none (minisign or Python 3 is missing); self-update is switched off in this build")
  endif()
endif()

if(VH_RELEASE)
  foreach(_vh_url_setting VH_COMMUNITY_URL VH_MASTER_URL)
    if(NOT "${${_vh_url_setting}}" MATCHES "^https://[^/]")
      message(FATAL_ERROR "A release build needs an https host in ${_vh_url_setting}, not `${${_vh_url_setting}}`.")
    endif()
  endforeach()
  string(FIND "${VH_BUILD_UPDATER_PUBKEY}" "${_vh_standin_key_mark}" _vh_mark_at)
  set(_vh_made_here "")
  if(EXISTS "${VH_STANDIN_KEY_DIR}/updater.pub.b64")
    file(READ "${VH_STANDIN_KEY_DIR}/updater.pub.b64" _vh_made_here)
    string(STRIP "${_vh_made_here}" _vh_made_here)
  endif()
  if(_vh_mark_at EQUAL 0 OR VH_BUILD_UPDATER_PUBKEY STREQUAL _vh_published_key
     OR (NOT _vh_made_here STREQUAL "" AND VH_BUILD_UPDATER_PUBKEY STREQUAL _vh_made_here))
    message(FATAL_ERROR "A release build cannot trust VH_UPDATER_PUBKEY: it is a key made by this repository's "
                        "scripts for the stand-in, whose secret half is not kept secret.")
  endif()
  if(VH_BUILD_UPDATER_PUBKEY STREQUAL "")
    message(STATUS "Updater key: none; self-update is switched off in this build")
  endif()
endif()

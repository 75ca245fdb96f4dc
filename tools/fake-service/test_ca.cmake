# The throwaway CA and server certificate of the loopback fake service, generated once per build folder at
# configure time (never committed). The test flavour of the launcher compiles the CA in as an extra trusted
# root; the fake service loads the server key and certificate from here.
#
# Included from every module that needs the files; the first inclusion generates them.
# The Windows tree names the Linux tree's folder, so the fake service (run on Linux) and the cross-built
# launcher trust one CA.
set(QUILLMERE_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca CACHE PATH "The fake service's test CA and certificate")
set(QUILLMERE_TEST_CA_PEM ${QUILLMERE_TEST_CA_DIR}/ca.pem)
set(QUILLMERE_TEST_SERVER_PEM ${QUILLMERE_TEST_CA_DIR}/server.pem)
set(QUILLMERE_TEST_SERVER_KEY ${QUILLMERE_TEST_CA_DIR}/server.key)

# The download tests reach fixed host names under quillmere.test through the same server; a folder made
# before those names joined the certificate is generated again.
set(_quillmere_test_san "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.quillmere.test")
set(_quillmere_test_san_current "")
if(EXISTS ${QUILLMERE_TEST_CA_DIR}/server.ext)
  file(STRINGS ${QUILLMERE_TEST_CA_DIR}/server.ext _quillmere_test_san_current REGEX "^subjectAltName=")
endif()
if(NOT EXISTS ${QUILLMERE_TEST_SERVER_KEY} OR NOT EXISTS ${QUILLMERE_TEST_CA_PEM}
   OR NOT _quillmere_test_san_current STREQUAL _quillmere_test_san)
  find_program(QUILLMERE_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${QUILLMERE_TEST_CA_DIR})
  file(WRITE ${QUILLMERE_TEST_CA_DIR}/server.ext
       "basicConstraints=critical,CA:FALSE\n"
       "keyUsage=critical,digitalSignature,keyEncipherment\n"
       "extendedKeyUsage=serverAuth\n"
       "${_quillmere_test_san}\n"
       "subjectKeyIdentifier=hash\n"
       "authorityKeyIdentifier=keyid\n")
  set(_steps
      "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key"
      "req -x509 -new -key ca.key -sha256 -days 3650 -subj /CN=Quillmere-Fake-Service-Test-CA -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out ca.pem"
      "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out server.key"
      "req -new -key server.key -subj /CN=127.0.0.1 -out server.csr"
      "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 3650 -extfile server.ext -out server.pem")
  foreach(_step IN LISTS _steps)
    separate_arguments(_args UNIX_COMMAND "${_step}")
    execute_process(COMMAND ${QUILLMERE_OPENSSL} ${_args} WORKING_DIRECTORY ${QUILLMERE_TEST_CA_DIR}
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      file(REMOVE ${QUILLMERE_TEST_CA_DIR}/server.key ${QUILLMERE_TEST_CA_DIR}/ca.pem)
      message(FATAL_ERROR "generating the fake service's test CA failed (openssl ${_step}): ${_err}")
    endif()
  endforeach()
  file(REMOVE ${QUILLMERE_TEST_CA_DIR}/ca.key ${QUILLMERE_TEST_CA_DIR}/server.csr)
endif()

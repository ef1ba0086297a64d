# The test build's own trust: a minisign key pair that signs the updates the end-to-end tests
# serve, and a TLS certificate authority with a certificate for 127.0.0.1 for their HTTPS server.
# Made once per build folder with the real tools and kept there; the launcher built here takes the
# public key and the authority in addition to the configured ones. A build without tests (such as
# `make run`'s) takes neither.
# `make demo` runs it as a script (cmake -DVELMORA_TEST_TRUST_DIR=… -P) for the trust of its builds.
find_program(MINISIGN minisign REQUIRED)
find_program(OPENSSL openssl REQUIRED)

set(VELMORA_TEST_TRUST_DIR ${CMAKE_BINARY_DIR}/test-trust CACHE PATH
    "Folder of the test build's key pair and authority (another test build may share it)")
file(MAKE_DIRECTORY ${VELMORA_TEST_TRUST_DIR})
set(dir ${VELMORA_TEST_TRUST_DIR})

function(velmora_run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${err}")
  endif()
endfunction()

if(NOT EXISTS ${dir}/minisign.pub OR NOT EXISTS ${dir}/minisign.key)
  velmora_run("minisign -G" ${MINISIGN} -G -W -f -p minisign.pub -s minisign.key)
endif()
file(STRINGS ${dir}/minisign.pub pub_lines)
list(GET pub_lines 1 VELMORA_TEST_PUBLIC_KEY)
list(APPEND VELMORA_BUILT_IN_KEYS "${VELMORA_TEST_PUBLIC_KEY}")

if(NOT EXISTS ${dir}/server.pem)
  file(WRITE ${dir}/server.ext "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                "basicConstraints=critical,CA:FALSE\n"
                                "extendedKeyUsage=serverAuth\n")
  velmora_run("openssl (test CA)" ${OPENSSL} req -x509 -newkey ec
              -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 3650
              -subj "/CN=Velmora test CA" -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,keyCertSign,cRLSign")
  velmora_run("openssl (server key)" ${OPENSSL} req -newkey ec
              -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr
              -subj "/CN=127.0.0.1")
  velmora_run("openssl (server certificate)" ${OPENSSL} x509 -req -in server.csr -CA ca.pem
              -CAkey ca.key -CAcreateserial -out server.pem -days 3650 -extfile server.ext)
endif()
set(VELMORA_TEST_ROOT_CA ${dir}/ca.pem)

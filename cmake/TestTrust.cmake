# The test build's own trust: a minisign key pair that signs the updates the end-to-end tests
# serve, and a TLS certificate authority with a certificate for 127.0.0.1 for their HTTPS server.
# Made once per build folder with the real tools and kept there; the launcher of a test build
# (-DVELMORA_TEST_BUILD=ON) takes the public key and the authority in addition to the configured
# ones. No other build takes either.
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

# The authority can vouch for loopback names and addresses only, and lives days, not years: were
# its key ever taken from a build machine, it could not stand in for any real server, and not for
# long. It is made again when it is about to expire (or was made by an older rule).
set(authority_rule "loopback-only, 10 days")
set(renew FALSE)
if(NOT EXISTS ${dir}/server.pem OR NOT EXISTS ${dir}/ca.pem OR NOT EXISTS ${dir}/authority-rule)
  set(renew TRUE)
else()
  file(READ ${dir}/authority-rule made_by)
  execute_process(COMMAND ${OPENSSL} x509 -checkend 172800 -noout -in server.pem
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE expiring OUTPUT_QUIET ERROR_QUIET)
  if(NOT made_by STREQUAL authority_rule OR NOT expiring EQUAL 0)
    set(renew TRUE)
  endif()
endif()
if(renew)
  file(WRITE ${dir}/ca.cnf "[req]\ndistinguished_name = dn\n[dn]\n[test_ca]\n"
       "basicConstraints = critical,CA:TRUE\n"
       "keyUsage = critical,keyCertSign,cRLSign\n"
       "subjectKeyIdentifier = hash\n"
       "nameConstraints = critical,permitted\;IP:127.0.0.0/255.0.0.0,"
       "permitted\;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,permitted\;DNS:localhost\n")
  file(WRITE ${dir}/server.ext "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                                "basicConstraints=critical,CA:FALSE\n"
                                "extendedKeyUsage=serverAuth\n")
  velmora_run("openssl (test CA)" ${OPENSSL} req -x509 -newkey ec
              -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 10
              -subj "/CN=Velmora test CA (loopback only)" -config ca.cnf -extensions test_ca)
  velmora_run("openssl (server key)" ${OPENSSL} req -newkey ec
              -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr
              -subj "/CN=localhost")
  velmora_run("openssl (server certificate)" ${OPENSSL} x509 -req -in server.csr -CA ca.pem
              -CAkey ca.key -CAcreateserial -out server.pem -days 10 -extfile server.ext)
  file(WRITE ${dir}/authority-rule "${authority_rule}")
endif()
set(VELMORA_TEST_ROOT_CA ${dir}/ca.pem)

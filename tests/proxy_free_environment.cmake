# Read by ctest before it runs anything: the tests never go through a proxy that the machine's
# environment happens to name. A test that wants a proxy sets one of its own.
foreach(name http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY)
  unset(ENV{${name}})
endforeach()

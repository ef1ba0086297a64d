# The numbers and texts of the Windows version block (packaging/windows/velmora.rc) for a version
# such as "0.3.0" or "1.2.0-beta.1", written as a header the resource script includes. Windows
# shows the texts as they are; the numbers are the version's numeric start, filled up to four
# parts (a pre-release tail is in the texts only; the numbers cannot hold it).
#
# include(VersionBlock) then velmora_version_block(VERSION HEADER), or as a script:
#   cmake -DVERSION=1.2.0-beta.1 -DHEADER=version_block.h -P cmake/VersionBlock.cmake
function(velmora_version_block version header)
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" numeric "${version}")
  string(REPLACE "." ";" parts "${numeric}")
  list(LENGTH parts count)
  if(numeric STREQUAL "" OR count GREATER 4)
    message(FATAL_ERROR "version \"${version}\" does not start with one to four numbers")
  endif()
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "version \"${version}\": ${part} does not fit a version block")
    endif()
  endforeach()
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN parts "," numbers)
  string(REPLACE "\\" "\\\\" text "${version}")
  string(REPLACE "\"" "\\\"" text "${text}")
  file(WRITE "${header}.new"
       "#define VELMORA_VERSION_NUMBERS ${numbers}\n#define VELMORA_VERSION_TEXT \"${text}\"\n")
  # Rewritten only when it changes: the resources are compiled again only then.
  file(COPY_FILE "${header}.new" "${header}" ONLY_IF_DIFFERENT)
  file(REMOVE "${header}.new")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmora_version_block("${VERSION}" "${HEADER}")
endif()

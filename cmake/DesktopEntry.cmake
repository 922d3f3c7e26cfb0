# Desktop entry values for a path. An Exec= argument that holds a character
# the entry format reserves goes in double quotes with " ` $ \ escaped, and %
# is doubled; every string value then escapes its backslashes once more. A
# line break cannot be written at all.

function(zantrel_desktop_string out value)
  if(value MATCHES "\n|\r")
    message(FATAL_ERROR "a desktop entry cannot hold a path with a line break: ${value}")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(zantrel_desktop_exec out path)
  set(arg "${path}")
  set(quote FALSE)
  foreach(c " " "\t" "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
    string(FIND "${arg}" "${c}" at)
    if(at GREATER -1)
      set(quote TRUE)
    endif()
  endforeach()
  if(quote)
    string(REPLACE "\\" "\\\\" arg "${arg}")
    string(REPLACE "\"" "\\\"" arg "${arg}")
    string(REPLACE "`" "\\`" arg "${arg}")
    string(REPLACE "$" "\\$" arg "${arg}")
    set(arg "\"${arg}\"")
  endif()
  string(REPLACE "%" "%%" arg "${arg}")
  zantrel_desktop_string(arg "${arg}")
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

# cmake -DSRC=<src> -DRULES=<layer_rules.cmake> -DSTAMP=<file> -P check_layers.cmake
# Fails when a file of src/<folder>/ includes "<other>/…" where <other> is a folder of src/
# that is above <folder> in LAYERS (the order of VANTREL_LAYERS, lowest first), or whose
# library <folder>'s libraries do not link (LINKS_<folder>, written at configure time).
# A circle between folders always has an include that goes up, so it fails too.
cmake_minimum_required(VERSION 3.25)
include(${RULES})

set(index 0)
foreach(layer IN LISTS LAYERS)
  set(rank_${layer} ${index})
  math(EXPR index "${index} + 1")
endforeach()

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/*)
set(problems)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SRC}/${folder})
    continue()
  endif()
  if(NOT DEFINED rank_${folder})
    list(APPEND problems "src/${folder}/ is not in VANTREL_LAYERS")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${folder}/*.cpp ${SRC}/${folder}/*.hpp
       ${SRC}/${folder}/*.h ${SRC}/${folder}/*.in)
  foreach(file IN LISTS files)
    file(STRINGS ${SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z0-9_]+)/.*$" "\\1" other "${line}")
      string(STRIP "${line}" line)
      if(other STREQUAL folder OR NOT IS_DIRECTORY ${SRC}/${other})
        continue()
      endif()
      if(NOT DEFINED rank_${other})
        list(APPEND problems "src/${file}: ${line}: src/${other}/ is not in VANTREL_LAYERS")
      elseif(rank_${other} GREATER rank_${folder})
        list(APPEND problems "src/${file}: ${line}: ${other} is above ${folder} in VANTREL_LAYERS")
      elseif(NOT "vantrel_${other}" IN_LIST LINKS_${folder})
        list(APPEND problems
             "src/${file}: ${line}: the ${folder} libraries do not link vantrel_${other}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes against the layer order (README, Layout):\n  ${text}")
endif()
file(TOUCH ${STAMP})

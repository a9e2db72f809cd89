# Floor check: every file of a floor folder includes headers only from its
# own folder or from the floors below it.
#
#   cmake -DTRUX_ROOT=<source root> "-DTRUX_FLOORS=<folder>|<folder>|..." -P FloorCheck.cmake
#
# TRUX_FLOORS lists the folders bottom first, relative to TRUX_ROOT (the
# top CMakeLists.txt passes its TRUX_FOLDERS).  A quoted include is looked up
# as the compiler does: beside the including file, then under TRUX_ROOT,
# then under TRUX_ROOT/SourceCode; one found nowhere (a system or generated
# header) is not checked.  Fails, naming each file and include, when
#   - a file includes a header of a higher floor,
#   - a file includes a header that lies in no floor,
#   - a folder that holds floors (SourceCode, Optimization: the parent of a
#     floor such as SourceCode/Common) has a sub-folder with code that is
#     not in the floor order, or code of its own beside its floor folders.
cmake_minimum_required(VERSION 3.25)

if(NOT TRUX_ROOT OR NOT TRUX_FLOORS)
  message(FATAL_ERROR "floor check: TRUX_ROOT and TRUX_FLOORS must be given")
endif()
string(REPLACE "|" ";" floors "${TRUX_FLOORS}")
cmake_path(NORMAL_PATH TRUX_ROOT)
string(REGEX REPLACE "/$" "" root "${TRUX_ROOT}")

set(source_patterns *.h *.hpp *.inl *.c *.cc *.cpp)

# floor_of(<path relative to the root> <out>): the floor's position in the
# order, or -1 when the path lies in no floor.
function(floor_of path out)
  set(index 0)
  foreach(floor IN LISTS floors)
    string(FIND "${path}" "${floor}/" at)
    if(at EQUAL 0)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

set(faults "")

# The folders that hold floors: the parent of every floor below the root.
# Each of their sub-folders that holds code must stand in the floor order,
# and they hold no code of their own.
set(parents "")
foreach(floor IN LISTS floors)
  cmake_path(GET floor PARENT_PATH parent)
  if(parent AND NOT parent IN_LIST parents)
    list(APPEND parents "${parent}")
  endif()
endforeach()
foreach(parent IN LISTS parents)
  file(GLOB folders LIST_DIRECTORIES true RELATIVE "${root}" "${root}/${parent}/*")
  list(SORT folders)
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY "${root}/${folder}" OR folder IN_LIST floors)
      continue()
    endif()
    set(globs "")
    foreach(pattern IN LISTS source_patterns)
      list(APPEND globs "${root}/${folder}/${pattern}")
    endforeach()
    file(GLOB_RECURSE code ${globs})
    if(code)
      list(APPEND faults "${folder} holds code but is not in the floor order (TRUX_FOLDERS of the top CMakeLists.txt)")
    endif()
  endforeach()
  set(globs "")
  foreach(pattern IN LISTS source_patterns)
    list(APPEND globs "${root}/${parent}/${pattern}")
  endforeach()
  file(GLOB loose RELATIVE "${root}" ${globs})
  list(SORT loose)
  foreach(file IN LISTS loose)
    list(APPEND faults "${file} lies in ${parent} but in none of its floor folders")
  endforeach()
endforeach()

set(checked 0)
set(index 0)
foreach(floor IN LISTS floors)
  set(globs "")
  foreach(pattern IN LISTS source_patterns)
    list(APPEND globs "${root}/${floor}/${pattern}")
  endforeach()
  file(GLOB_RECURSE files RELATIVE "${root}" ${globs})
  list(SORT files)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    cmake_path(GET file PARENT_PATH directory)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      set(found "")
      foreach(base IN ITEMS "${root}/${directory}" "${root}" "${root}/SourceCode")
        if(EXISTS "${base}/${header}" AND NOT IS_DIRECTORY "${base}/${header}")
          set(found "${base}/${header}")
          break()
        endif()
      endforeach()
      if(NOT found)
        continue()
      endif()
      cmake_path(NORMAL_PATH found)
      cmake_path(RELATIVE_PATH found BASE_DIRECTORY "${root}" OUTPUT_VARIABLE target)
      floor_of("${target}" target_floor)
      if(target_floor EQUAL -1)
        list(APPEND faults "${file} includes \"${header}\" (${target}), which lies in no floor")
      elseif(target_floor GREATER index)
        list(GET floors ${target_floor} higher)
        list(APPEND faults "${file} (floor ${floor}) includes \"${header}\" from the higher floor ${higher}")
      endif()
    endforeach()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

if(faults)
  list(LENGTH faults count)
  foreach(fault IN LISTS faults)
    message(STATUS "floor check: ${fault}")
  endforeach()
  message(FATAL_ERROR "floor check: ${count} fault(s); the floors, bottom first: ${floors}")
endif()
message(STATUS "floor check: ${checked} files keep to the floors: ${floors}")

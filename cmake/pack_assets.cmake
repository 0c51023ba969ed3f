# vark_use_asset_packer(<command> DEPENDS ...): the packer to run (a target in
# the Linux tree, the host-built program in a cross build) and what a table
# waits for before it runs. Kept as global properties, since the tables are
# packed in other directories than the one that builds the packer.
function(vark_use_asset_packer command)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set_property(GLOBAL PROPERTY VARK_ASSET_PACK ${command})
  set_property(GLOBAL PROPERTY VARK_ASSET_PACK_DEPENDS ${ARG_DEPENDS})
endfunction()

# vark_pack_assets(<out.cpp> <function> <dir> [HASH_SCRIPTS] [EXTENSIONS .png ...] [DEPENDS ...])
# Packs the files of <dir> into a generated table <function>() with the
# asset packer that vark_use_asset_packer() named for the whole build.
function(vark_pack_assets out function dir)
  cmake_parse_arguments(ARG "HASH_SCRIPTS" "" "EXTENSIONS;DEPENDS" ${ARGN})
  get_property(_packer GLOBAL PROPERTY VARK_ASSET_PACK)
  get_property(_packer_deps GLOBAL PROPERTY VARK_ASSET_PACK_DEPENDS)
  set(_flags)
  if(ARG_HASH_SCRIPTS)
    list(APPEND _flags --hash-scripts)
  endif()
  foreach(_ext IN LISTS ARG_EXTENSIONS)
    list(APPEND _flags --ext ${_ext})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${_packer} ${out} ${function} ${dir} ${_flags}
    DEPENDS ${_packer_deps} ${ARG_DEPENDS}
    COMMENT "Packing ${function} from ${dir}"
    VERBATIM)
endfunction()

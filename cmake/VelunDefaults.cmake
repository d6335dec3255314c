# Compile settings shared by every target of ours.
function(velun_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

# Collects the sources of a folder tree. Adding a module is adding its files:
# no shared build file has to change.
function(velun_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

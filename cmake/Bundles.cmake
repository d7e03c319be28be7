# Programs are laid out as bundles in the build tree, the way they are installed:
#   <name>.<suffix>/Contents/Info.plist, Contents/MacOS/<program>, Contents/Resources/...
# so that Bundle::main() finds its information dictionary from /proc/self/exe.
set(HALVORA_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundles)

# halvora_bundle(TARGET BUNDLE_DIR INFO_PLIST_TEMPLATE)
function(halvora_bundle target bundle_dir info_plist)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bundle_dir}/Contents/MacOS)
  configure_file(${info_plist} ${bundle_dir}/Contents/Info.plist @ONLY)
endfunction()

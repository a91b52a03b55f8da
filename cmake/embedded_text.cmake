# Text compiled into velquist_core byte for byte: the schema migrations (src/app/migrations/*.sql)
# and the page script (src/shell/page_script/*.js). tools/embed_assets --text turns each folder
# into a header under the build tree that only its one reader includes.
set(VELQUIST_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VELQUIST_GENERATED_DIR}/generated)

function(velquist_embed_text folder suffix header symbol namespace)
  file(GLOB inputs CONFIGURE_DEPENDS ${folder}/*${suffix})
  set(output ${VELQUIST_GENERATED_DIR}/generated/${header})
  add_custom_command(
    OUTPUT ${output}
    COMMAND velquist_embed_assets --text ${folder} ${output} --symbol ${symbol} --namespace ${namespace}
            --suffix ${suffix}
    DEPENDS velquist_embed_assets ${inputs}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(velquist_core PRIVATE ${output})
endfunction()

target_include_directories(velquist_core PRIVATE ${VELQUIST_GENERATED_DIR})
velquist_embed_text(${CMAKE_SOURCE_DIR}/src/app/migrations .sql migration_files.h kMigrationFiles velquist::app)
velquist_embed_text(${CMAKE_SOURCE_DIR}/src/shell/page_script .js page_script_files.h kPageScriptFiles
                    velquist::shell)

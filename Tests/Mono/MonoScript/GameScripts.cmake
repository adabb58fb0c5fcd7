# Game.dll: script classes of a game, compiled against the engine's managed
# assembly, for the scripting manager's and MonoScript's tests.
set(game_scripts_assembly ${CMAKE_CURRENT_BINARY_DIR}/GameScripts/Game.dll)
file(GLOB game_scripts_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/GameScripts/*.cs)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/GameScripts)
zarvo_add_managed_assembly(MonoGameScripts OUTPUT ${game_scripts_assembly} SOURCES ${game_scripts_sources}
                           REFERENCES ${ZARVO_ENGINE_ASSEMBLY} DEPENDS ZarvoEngineAssembly)
if(TARGET MonoTests)
  zarvo_path_definitions(MonoTests GAME_SCRIPTS_ASSEMBLY="${game_scripts_assembly}")
  add_dependencies(MonoTests MonoGameScripts)
  # The scripting bridge brings the real TextAsset: test classes leave its ID alone.
  target_compile_definitions(MonoTests PRIVATE ZARVO_TESTS_LINK_TEXT_ASSET)
endif()

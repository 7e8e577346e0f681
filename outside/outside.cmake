# The outside modules: the service client (with its logic library, linked by its tests), the
# settings module and the three outside jobs.
zorvex_add_logic(zorvex_outside_config SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/node_config.cpp)
zorvex_add_logic(zorvex_outside_client SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client.cpp LIBS zorvex_outside_config)
zorvex_add_module(client SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client_module.cpp LIBS zorvex_outside_client)
zorvex_add_module(settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_module.cpp LIBS zorvex_outside_config)
zorvex_add_module(vod SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vod_module.cpp)
zorvex_add_module(backup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backup_module.cpp)
zorvex_add_module(storage SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storage_module.cpp)

# Every outside module, for tests that load them from the build's module folder.
set(ZORVEX_OUTSIDE_MODULES zorvex_mod_client zorvex_mod_settings zorvex_mod_vod zorvex_mod_backup
    zorvex_mod_storage CACHE INTERNAL "")

# The weekly automatic scheduler: its logic library and the module zorvex.vod.bulk_fetch_job.
zorvex_add_logic(zorvex_bulk_fetch_job SOURCES bulk_fetch_job.cpp)
zorvex_add_module(bulk_fetch_job SOURCES bulk_fetch_job_module.cpp LIBS zorvex_bulk_fetch_job)

# The test build compiles each target's C++ sources in batches (CMake's unity build, turned on by
# scripts/configure-test.sh): the headers of a batch are parsed, and its inline functions compiled,
# once instead of once a file, which was most of the build's time. Every other build batches the
# benchmarks' sources (jov_benchmark): the rules below hold for every batch of every configuration.
# A source is compiled on its own, listed here, when its file-local names (an anonymous namespace, a
# static function, a macro) clash with another's of its batch, or when two libraries both compile it (a
# batch's object in one library would bring the other's routines in twice). Paths are relative to the top of the tree (a source
# the build generates: to the build folder, as <build>/...).
set(JOV_UNITY_ALONE
  <build>/platform/ui/ui_bench_bench_rc.cpp
  <build>/platform/ui/ui_tests_controls_rc.cpp
  <build>/platform/ui/ui_tests_mfc_rc.cpp
  <build>/platform/ui/ui_tests_user_rc.cpp
  <build>/win/YQEUtility/utility_tests_second_language_rc.cpp
  emu/src/disc.cpp
  import/Pellox/KxUIMenuBar.cpp
  import/Pellox/KxUIMessageBox.cpp
  import/Pellox/KxUIStatic.cpp
  import/Pellox/KxUITreeCtrl.cpp
  import/Pellox/KxUIWndPainter.cpp
  import/Pellox/bench/dialog_bench.cpp
  import/Pellox/bench/list_bench.cpp
  import/Pellox/bench/scroll_bench.cpp
  import/Pellox/tests/control_test.cpp
  machine/tests/fuse_bridge_test.cpp
  machine/tests/known_callers_test.cpp
  platform/fltmgr/src/flt_port_socket.cpp
  platform/fltmgr/tests/frame_test.cpp
  platform/fltmgr/tests/user_port_test.cpp
  platform/kernel/src/fsrtl_lock.cpp
  platform/kernel/src/fsrtl_notify.cpp
  platform/kernel/tests/cc/oplock_test.cpp
  platform/ui/bench/mfc_bench.cpp
  platform/ui/bench/paint_bench.cpp
  platform/ui/bench/user_bench.cpp
  platform/ui/controls/tests/tab_test.cpp
  platform/ui/gdi/tests/page_test.cpp
  platform/ui/user/src/imports.cpp
  platform/win32/src/fci.cpp
  platform/win32/src/msi.cpp
  project/Divar/Engine/JobExecRun.cpp
  project/Divar/Engine/JobGroup.cpp
  project/Divar/Engine/JobManagerRegister.cpp
  project/Divar/Engine/JobManagerReport.cpp
  project/Divar/Engine/JobManagerSpanning.cpp
  project/Divar/Engine/JobManagerTransfer.cpp
  project/Divar/Engine/LibDriveFile.cpp
  project/Divar/Engine/LibDriveImpl.cpp
  project/Divar/Engine/tests/divar_test_log.cpp
  project/Divar/Engine/tests/job_group_road_test.cpp
  project/Divar/Engine/tests/job_report_test.cpp
  project/Divar/ExplorerTreeView.cpp
  project/Divar/FilerFileSystemWatcher.cpp
  project/Divar/JOVJobTableView.cpp
  project/Divar/JOVTreeModelUpdate.cpp
  project/Divar/JOVTreeView.cpp
  project/Divar/MainWindow.cpp
  project/Divar/tests/drive_arrival_road_test.cpp
  project/Divar/tests/job_table_view_test.cpp
  project/Divar/tests/mount_beside_divar_road_test.cpp
  project/Divar/tests/tree_views_test.cpp
  project/RWKWriter/BLXKKZE/CorlithFileIO/WriterThread/FileRead.cpp
  project/RWKWriter/BLXKKZE/CorlithFileIO/WriterThread/UserDataWriteController.cpp
  project/RWKWriter/BLXKKZE/CorlithFileIO/WriterThread/WriteRecovery.cpp
  project/YQEUtilityLib/Salvage.cpp
  project/YQEUtilityLib/YQEUtilityLibFinalize.cpp
  project/YQEUtilityLib/YQEUtilityLibInformation.cpp
  win/RwkWriterHandler/tests/road/fuse_road_test.cpp
  win/YQEUtility/DriveManagerMedium.cpp
  win/YQEUtility/SystemCheck.cpp
  win/YQEUtility/YQEDriveInfoView.cpp
  win/YQEUtility/YQEDupMediaDlgs.cpp
  win/YQEUtility/YQEDupMediaProgressDlg.cpp
  win/YQEUtility/YQEDupMediaResultDlg.cpp
  win/YQEUtility/YQELogViewExport.cpp
  win/YQEUtility/YQEMediaCheckProgressDlg.cpp
  win/YQEUtility/YQEMediaFormat.cpp
  win/YQEUtility/YQEMediaInfoViewDuplicate.cpp
  win/YQEUtility/YQEMediaInfoViewRollback.cpp
  win/YQEUtility/YQERecoverDlg.cpp
  win/YQEUtility/YQESalvageDlg.cpp
  win/YQEUtility/YQEUtility.cpp
  win/YQEUtility/tests/helper_window_test.cpp
  win/YQEUtility/tests/machine/media_pane_operations_test.cpp
  win/YQEUtility/tests/machine/rollback_machine_test.cpp
  win/YQEUtility/tests/machine/volume_search_handshake_test.cpp
  win/YQEUtility/tests/machine/volume_search_machine_test.cpp
  win/YQEUtility/tests/writer_road/duplicate_road_test.cpp
  win/minifilter/src/fsctl.cpp
  win/minifilter/src/served_create.cpp
  win/minifilter/src/served_write.cpp
  win/rwkudfsr/control/drive_requests.cpp
  win/rwkudfsr/control/exclusive_modes.cpp
  win/rwkudfsr/control/file_allocation_rebuild.cpp
  win/rwkudfsr/control/salvage_requests.cpp
  win/rwkudfsr/control/tests/exclusive_modes_test.cpp
  win/rwkudfsr/control/tests/file_allocation_rebuild_test.cpp
  win/rwkudfsr/control/volume_queries.cpp
  win/rwkudfsr/dispatch/create_new.cpp
  win/rwkudfsr/dispatch/device_control.cpp
  win/rwkudfsr/dispatch/tests/rename_test.cpp
  win/rwkudfsr/dispatch/tests/set_information_test.cpp
  win/rwkudfsr/dispatch/tests/write_road_test.cpp
  win/rwkudfsr/dispatch/volume_information.cpp
  win/rwkudfsr/dispatch/write.cpp
  win/rwkudfsr/drive/diagnostic_logs.cpp
  win/rwkudfsr/drive/drive_command.cpp
  win/rwkudfsr/drive/lower_device.cpp
  win/rwkudfsr/drive/media_info_readers.cpp
  win/rwkudfsr/drive/media_resources.cpp
  win/rwkudfsr/drive/non_aligned_read.cpp
  win/rwkudfsr/drive/non_cached_io.cpp
  win/rwkudfsr/drive/tests/cm_recovery_list_test.cpp
  win/rwkudfsr/drive/tests/non_cached_io_test.cpp
  win/rwkudfsr/format/image_flush.cpp
  win/rwkudfsr/format/re_structures.cpp
  win/rwkudfsr/format/space_bitmaps.cpp
  win/rwkudfsr/format/tests/format_faults_test.cpp
  win/rwkudfsr/format/tests/image_flush_test.cpp
  win/rwkudfsr/format/tests/layout_table_test.cpp
  win/rwkudfsr/format/tests/track_change_format_test.cpp
  win/rwkudfsr/fs_cache/fs_cache_records.cpp
  win/rwkudfsr/metadata_writer/fe_image.cpp
  win/rwkudfsr/metadata_writer/metadata_image.cpp
  win/rwkudfsr/metadata_writer/metadata_space.cpp
  win/rwkudfsr/metadata_writer/realloc.cpp
  win/rwkudfsr/metadata_writer/space_pictures.cpp
  win/rwkudfsr/metadata_writer/volume_close.cpp
  win/rwkudfsr/metadata_writer/volume_flush.cpp
  win/rwkudfsr/mount/disc_state.cpp
  win/rwkudfsr/mount/drive_setup.cpp
  win/rwkudfsr/mount/housekeeping.cpp
  win/rwkudfsr/mount/light_readers.cpp
  win/rwkudfsr/mount/mode_pages.cpp
  win/rwkudfsr/structures/fcb_delete.cpp
  win/rwkudfsr/structures/tests/fe_read_test.cpp
  win/rwkudfsr/structures/tests/short_name_test.cpp
  win/rwkudfsr/structures/udf_crc.cpp
  win/rwkudfsr/support/global_buffer_use_file.cpp
  win/rwkudfsr/volume/lvids.cpp
  win/rwkudfsr/volume/metadata_entry.cpp
  win/rwkudfsr/volume/metadata_image.cpp
  win/rwkudfsr/volume/metadata_parse.cpp
  win/rwkudfsr/volume/missing_entry_search.cpp
  win/rwkudfsr/volume/vds_parse.cpp
  win/rwkudfsr/volume/vds_repair.cpp
  win/rwkudfsr/volume/vds_writer.cpp
  win/rwkudfsr/volume/vrs_repair.cpp
)

# Three file-local names stand in nearly every source of some modules: the log source (kLogSource, and
# kSource in the Divar: the file's own name in its log lines) and the pool tag (kTag). In a batch each file's own becomes a name
# of that file's (its unity identifier appended), so that their sources share batches. A name and every
# use of it stand in one file, so the rename changes nothing else.
set(JOV_UNITY_BEFORE [=[
#ifndef JOV_UNITY_NAME
#define JOV_UNITY_JOIN2(a, b) a##_##b
#define JOV_UNITY_JOIN(a, b) JOV_UNITY_JOIN2(a, b)
#define JOV_UNITY_NAME(name) JOV_UNITY_JOIN(name, JOV_UNITY_ID)
#endif
#define kLogSource JOV_UNITY_NAME(kLogSource)
#define kSource JOV_UNITY_NAME(kSource)
#define kTag JOV_UNITY_NAME(kTag)]=])
set(JOV_UNITY_AFTER [=[
#undef kLogSource
#undef kSource
#undef kTag]=])

# Marks every listed source of every target in `dir` and below as compiled on its own, and gives each
# target's batches the file-local renames above.
function(jov_unity_alone dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_UNIQUE_ID JOV_UNITY_ID
                          UNITY_BUILD_CODE_BEFORE_INCLUDE "${JOV_UNITY_BEFORE}"
                          UNITY_BUILD_CODE_AFTER_INCLUDE "${JOV_UNITY_AFTER}")
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE absolute)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${absolute} NORMALIZE generated)
      if(generated)
        file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${absolute})
        set(relative "<build>/${relative}")
      else()
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${absolute})
      endif()
      if(relative IN_LIST JOV_UNITY_ALONE)
        set_source_files_properties(${absolute} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    jov_unity_alone(${subdir})
  endforeach()
endfunction()
jov_unity_alone(${CMAKE_SOURCE_DIR})

# Programs that stand in for some routines of the libraries they link with routines of their own. A
# library's batch holds more routines than one of its files, so a batch the program needs can also
# define a routine the program replaced: the program's own definition, which comes first, is kept.
foreach(program rwkudfsr_structures_alloc_type_test rwkudfsr_structures_file_alloc_test fuzz_salvage_record
                fuzz_fid_walk fuzz_metadata_file fuzz_symlink fuzz_volume_descriptors)
  if(CMAKE_UNITY_BUILD AND TARGET ${program})
    target_link_options(${program} PRIVATE -Wl,--allow-multiple-definition)
  endif()
endforeach()

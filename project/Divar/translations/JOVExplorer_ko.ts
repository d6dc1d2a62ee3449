<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>AboutBox</name>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>About Velarion Divar</source>
        <translation>Velarion Divar 정보</translation>
    </message>
</context>
<context>
    <name>AboutStringForWin</name>
    <message>
        <source>About Velarion Divar</source>
        <translation>Velarion Divar 정보</translation>
    </message>
</context>
<context>
    <name>CustomLineEdit_Search</name>
    <message>
        <source>Search</source>
        <translation>검색</translation>
    </message>
</context>
<context>
    <name>Dialog_Setting</name>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Text Files(*.txt)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV Files(*.csv)</source>
        <translation>CSV 파일(*.csv)</translation>
    </message>
    <message>
        <source>Discontinue immediately.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not overwrite files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Overwrite a file under the same name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save a file with a different name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Merge folders.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable MD5 checksum.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restrict disc spanning.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer files to another cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Generate reports automatically.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>References</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not show a confirmation dialog when you register job groups.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore the factory default settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ExplorerTabPane</name>
    <message>
        <source>Search</source>
        <translation>검색</translation>
    </message>
    <message>
        <source>Velarion Drives</source>
        <translation>Velarion 드라이브</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Using : &lt;/p&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free space </source>
        <translation>사용 가능 공간 </translation>
    </message>
    <message>
        <source>Disc %1 / %3 (Loaded: %2)</source>
        <translation>디스크 %1 / %3 (로드됨: %2)</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Eject Failed&lt;/h3&gt;Make sure that all applications and files are closed on the disc.</source>
        <translation>&lt;h3&gt;꺼내기 실패&lt;/h3&gt;디스크의 모든 응용 프로그램과 파일이 닫혀 있는지 확인하십시오.</translation>
    </message>
    <message>
        <source>CSV Files(*.csv)</source>
        <translation>CSV 파일(*.csv)</translation>
    </message>
    <message>
        <source>Please Wait ...</source>
        <translation>잠시 기다려 주십시오 ...</translation>
    </message>
    <message>
        <source>Create File List</source>
        <translation>파일 목록 작성</translation>
    </message>
    <message>
        <source>FTP Connection</source>
        <translation>FTP 연결</translation>
    </message>
    <message>
        <source>FTP Disconnection</source>
        <translation>FTP 연결 끊기</translation>
    </message>
    <message>
        <source>Failed to connect to host.
Please confirm the host settings registered or host-side settings.</source>
        <translation>호스트에 연결하지 못했습니다.
등록된 호스트 설정 또는 호스트 측 설정을 확인하십시오.</translation>
    </message>
    <message>
        <source>Failed to disconnect the host.</source>
        <translation>호스트 연결을 끊지 못했습니다.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the selected item?</source>
        <translation>선택한 항목을 삭제하시겠습니까?</translation>
    </message>
    <message>
        <source>File Operation</source>
        <translation>파일 작업</translation>
    </message>
    <message>
        <source>This is the file recorded across the multiple disks.
It may take longer to open the file.
Are you sure you want to open it?</source>
        <translation>이 파일은 여러 디스크에 걸쳐 기록되어 있습니다.
파일을 여는 데 시간이 더 걸릴 수 있습니다.
여시겠습니까?</translation>
    </message>
    <message>
        <source>Are you sure you want to create a file list?</source>
        <translation>파일 목록을 작성하시겠습니까?</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>포맷</translation>
    </message>
    <message>
        <source>Are you sure you want to format the media?
If you format it, all files saved on it are deleted. </source>
        <translation>미디어를 포맷하시겠습니까?
포맷하면 저장된 모든 파일이 삭제됩니다. </translation>
    </message>
    <message>
        <source>Finalize</source>
        <translation>최종화</translation>
    </message>
    <message>
        <source>Are you sure you want to finalize the media?
If you finalize it, it is altered to be read-only. Once started finalizing, it is irreversible. </source>
        <translation>미디어를 최종화하시겠습니까?
최종화하면 읽기 전용으로 바뀝니다. 최종화를 시작하면 되돌릴 수 없습니다. </translation>
    </message>
</context>
<context>
    <name>ExplorerTabPaneMenu</name>
    <message>
        <source>Open</source>
        <translation>열기</translation>
    </message>
    <message>
        <source>Eject</source>
        <translation>꺼내기</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>붙여넣기</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>복사</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>이름 바꾸기</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>새 폴더</translation>
    </message>
    <message>
        <source>Open with</source>
        <translation>연결 프로그램</translation>
    </message>
    <message>
        <source>Open file location</source>
        <translation>파일 위치 열기</translation>
    </message>
    <message>
        <source>Create File List</source>
        <translation>파일 목록 작성</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>포맷</translation>
    </message>
    <message>
        <source>Finalize</source>
        <translation>최종화</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>연결 끊기</translation>
    </message>
</context>
<context>
    <name>ExplorerTreeView</name>
    <message>
        <source>Unable to perform &quot;%1&quot; because an internal error occurred.</source>
        <translation>내부 오류가 발생하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
</context>
<context>
    <name>FTPHostInfoSetupDialog</name>
    <message>
        <source>Host settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Registration Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host Name(IP Address):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port Number:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PASV Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Register</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FTPHostRegistrationDialog</name>
    <message>
        <source>Host Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Registration Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>The same host exists.
Please confirm the connection settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete the selected item?</source>
        <translation>선택한 항목을 삭제하시겠습니까?</translation>
    </message>
</context>
<context>
    <name>ForceDeleteConfirmDialog</name>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Unable to delete the following because read-only attribute is set.</source>
        <translation>읽기 전용 특성이 설정되어 있어 다음 항목을 삭제할 수 없습니다.</translation>
    </message>
    <message>
        <source>Are you sure you want to delete it after releasing read-only attribute?</source>
        <translation>읽기 전용 특성을 해제한 후 삭제하시겠습니까?</translation>
    </message>
    <message>
        <source>Apply to other files and folders.</source>
        <translation>다른 파일과 폴더에도 적용합니다.</translation>
    </message>
</context>
<context>
    <name>FormatConfirmDialogREMedia</name>
    <message>
        <source>Format</source>
        <translation>포맷</translation>
    </message>
    <message>
        <source>Volume Type</source>
        <translation>볼륨 유형</translation>
    </message>
    <message>
        <source>Are you sure you want to format the media?
If you format it, all files saved on it are deleted.</source>
        <translation>미디어를 포맷하시겠습니까?
포맷하면 저장된 모든 파일이 삭제됩니다.</translation>
    </message>
    <message>
        <source>Restore the capacity of the media.</source>
        <translation>미디어 용량을 복원합니다.</translation>
    </message>
</context>
<context>
    <name>JOVCartridgeSpanningDialog</name>
    <message>
        <source>Cartridge spanning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to transfer files to this cartridge.
Inject another cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The cartridge once used in this job group has been injected.
Unable to transfer files to this cartridge.
Inject another cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The volume is corrupted.
Unable to transfer files to this cartridge.
Inject another cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It is write-protected.
Unable to transfer files to this cartridge.
Inject another cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The availability is insufficient.
Unable to transfer files to this cartridge.Inject another cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to transfer files to this cartridge because there are files or folders.
Inject another cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVDriveObjectProxy</name>
    <message>
        <source>Unavailable because of alarm detected. Please confirm the alarm code displayed on Velarion Utility.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unavailable because of mount failure. Please confirm the mount status displayed on Velarion Utility.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unavailable because Velarion Utility is using Velarion volume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unavailable because of the remote access.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVExplorerTreeBase</name>
    <message>
        <source>File Operation</source>
        <translation>파일 작업</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>이름 바꾸기</translation>
    </message>
</context>
<context>
    <name>JOVFileComfirmDialog</name>
    <message>
        <source>Job Group Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking files ...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVFilerFileListModel</name>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date modified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date created</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disc number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MD5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Path</source>
        <translation>경로</translation>
    </message>
</context>
<context>
    <name>JOVFilerFileListView</name>
    <message>
        <source>New Folder</source>
        <translation>새 폴더</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>이름 바꾸기</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some length of file names are over the limitation.</source>
        <translation>일부 파일 이름의 길이가 제한을 초과하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some file name use illegal characters.</source>
        <translation>일부 파일 이름에 사용할 수 없는 문자가 있어 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some file names violate the naming rules.</source>
        <translation>일부 파일 이름이 명명 규칙을 위반하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because an internal error occurred.</source>
        <translation>내부 오류가 발생하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>File Operation</source>
        <translation>파일 작업</translation>
    </message>
</context>
<context>
    <name>JOVFilerTransferExecCheck</name>
    <message>
        <source>Unable to register the new job group because the number of files in the transfer destination exceeds the limit.

</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current: %1 files
Max: %2 files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to register the new job group because the transfer destination is write-protected.
Check to see the transfer destination writable, and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to register new job groups: The number of registered job groups reached the limit
Finish the registered job groups, and then register again new ones.

</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max: %1 job groups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to register new job groups: The number of registered jobs reached the limit.
Finish the registered job groups, and then register again new ones.

</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current: %1 jobs
Max: %2 jobs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to register the new job group because the volume of the transfer destination is corrupted.
Please confirm if the volume of the transfer destination is normally mounted. Then register the job again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to register the new job group because the depth of folder hierarchy exceeds the limit.
The depth of folder hierarchy is up to 64 including root.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to register the new job group because an internal error occurred.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job group registration is restricted because setting items [Transfer files to another cartridge.] is enabled.
Finish the all job groups, and then register again new ones.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Illegal characters are used in the folder name. </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The number of files exceeds the limit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder name length exceeds the limit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder name uses &quot;.&quot; only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder name uses &quot;..&quot; only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At the end of the folder name &quot;.&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At the end of the folder name &quot;space&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Under the root directory, &quot;$&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Under the root directory, &quot;$$&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Naming rules violation:
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The number of registered jobs exceeds the limit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The depth of folder hierarchy exceeds the limit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job Group Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to register the new job group.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For the following reasons, unable to create new folder.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVMessageBox</name>
    <message>
        <source>Velarion Divar</source>
        <translation>Velarion Divar</translation>
    </message>
</context>
<context>
    <name>JOVProgressMessageDialog</name>
    <message>
        <source>Deleting ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Operation</source>
        <translation>파일 작업</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velarion Divar</source>
        <translation>Velarion Divar</translation>
    </message>
    <message>
        <source>Delete format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because an internal error occurred.</source>
        <translation>내부 오류가 발생하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Please Wait ...</source>
        <translation>잠시 기다려 주십시오 ...</translation>
    </message>
</context>
<context>
    <name>JOVTransferDialogManager</name>
    <message>
        <source>Please Wait ...</source>
        <translation>잠시 기다려 주십시오 ...</translation>
    </message>
    <message>
        <source>Job Group Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These entries were not moved:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVTranslateComfirmDialog</name>
    <message>
        <source>A new job group is created.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to register it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not show this message again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVTranslateWarningDialog</name>
    <message>
        <source>A new job group is created.
Are you sure you want to register it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to continue registration of job group?

Unable  to register all jobs: Illegal characters are found in some file names.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For illegal characters, please refer to the Help of Velarion Utility.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;%1&quot;, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 &quot;%2&quot; uses &quot;%3&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to continue registration of job group?

Unable  to register all jobs. Some file names exceed the length limitation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder name or file name shall be up to 127 characters in Unicode 2.0.
A surrogate pair counts as two characters.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 The file name length of &quot;%2&quot; at %3 is over the limitation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to continue registration of job group?
Unable to register all jobs: violation of naming rules is found in some file names.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For naming rules, please refer to the Help of Velarion Utility.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File name uses &quot;.&quot; only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File name uses &quot;..&quot; only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At the end of the file name &quot;.&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At the end of the folder name &quot;.&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At the end of the file name &quot;space&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At the end of the folder name &quot;space&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Under the root directory, &quot;$&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Under the root directory, &quot;$$&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to continue registration of job group?
Unable to register all jobs: The transfer destination does not have enough free space.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The jobs about following files will be failed.
Total number: %1 files</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVTreeModel</name>
    <message>
        <source>Velarion Drives</source>
        <translation>Velarion 드라이브</translation>
    </message>
</context>
<context>
    <name>JOVTreeView</name>
    <message>
        <source>Unable to perform &quot;%1&quot; because some length of file names are over the limitation.</source>
        <translation>일부 파일 이름의 길이가 제한을 초과하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some file name use illegal characters.</source>
        <translation>일부 파일 이름에 사용할 수 없는 문자가 있어 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some file names violate the naming rules.</source>
        <translation>일부 파일 이름이 명명 규칙을 위반하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because an internal error occurred.</source>
        <translation>내부 오류가 발생하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
</context>
<context>
    <name>JOVUtilityFunctionManager</name>
    <message>
        <source>Format</source>
        <translation>포맷</translation>
    </message>
    <message>
        <source>Are you sure you want to format the media?
If you format it, all files saved on it are deleted. </source>
        <translation>미디어를 포맷하시겠습니까?
포맷하면 저장된 모든 파일이 삭제됩니다. </translation>
    </message>
    <message>
        <source>Do you want to format the media, and restore the capacity of the media?
Once deleted, roll-back points cannot be restored.
It takes about %1 minutes.</source>
        <translation>미디어를 포맷하고 미디어 용량을 복원하시겠습니까?
삭제된 롤백 지점은 복원할 수 없습니다.
약 %1분 걸립니다.</translation>
    </message>
    <message>
        <source>File Operation</source>
        <translation>파일 작업</translation>
    </message>
    <message>
        <source>Failed to complete the operation. Another program is using Velarion Drive.
Terminate that program, and try again.</source>
        <translation>작업을 완료하지 못했습니다. 다른 프로그램이 Velarion 드라이브를 사용하고 있습니다.
해당 프로그램을 종료한 후 다시 시도하십시오.</translation>
    </message>
    <message>
        <source>FTP Connection</source>
        <translation>FTP 연결</translation>
    </message>
    <message>
        <source>Failed to connect to host.
Please confirm the host settings registered or host-side settings.</source>
        <translation>호스트에 연결하지 못했습니다.
등록된 호스트 설정 또는 호스트 측 설정을 확인하십시오.</translation>
    </message>
    <message>
        <source>Cartridge Confirmation</source>
        <translation>카트리지 확인</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>다시 시작</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;span style=&quot;vertical-align:text-bottom;&quot;&gt;&lt;p&gt;Please inject &lt;img src=&quot;://Resources/media18x18-trim.png&quot;&gt;%1&lt;br&gt;to &lt;img src=&quot;://Resources/JOV_drive_nomedia.png&quot;/&gt;%2&lt;/p&gt;&lt;/span&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JOVUtilityMessageDialog</name>
    <message>
        <source>An internal error occurred during processing.
</source>
        <translation>처리 중에 내부 오류가 발생했습니다.
</translation>
    </message>
    <message>
        <source>Inaccessible to the media.
The media may be damaged, or the management area of the disc is not written correctly.
</source>
        <translation>미디어에 액세스할 수 없습니다.
미디어가 손상되었거나 디스크의 관리 영역이 올바르게 기록되지 않았을 수 있습니다.
</translation>
    </message>
    <message>
        <source>This is not an Velarion Drive.
This software cannot handle this drive.</source>
        <translation>Velarion 드라이브가 아닙니다.
이 소프트웨어에서는 이 드라이브를 다룰 수 없습니다.</translation>
    </message>
    <message>
        <source>No cartridge is injected.
Inject a cartridge.</source>
        <translation>카트리지가 들어 있지 않습니다.
카트리지를 넣으십시오.</translation>
    </message>
    <message>
        <source>Recording is inhibited.</source>
        <translation>기록이 금지되어 있습니다.</translation>
    </message>
    <message>
        <source>Format completed.</source>
        <translation>포맷이 완료되었습니다.</translation>
    </message>
    <message>
        <source>Unable to perform formatting.
Another program is using a file on the volume. Terminate that program, and then try again formatting.</source>
        <translation>포맷을 수행할 수 없습니다.
다른 프로그램이 볼륨의 파일을 사용하고 있습니다. 해당 프로그램을 종료한 후 다시 포맷하십시오.</translation>
    </message>
    <message>
        <source>Formatting incompleted.
Check that the drive is connected properly, and is turned on.</source>
        <translation>포맷이 완료되지 않았습니다.
드라이브가 올바르게 연결되어 있고 전원이 켜져 있는지 확인하십시오.</translation>
    </message>
    <message>
        <source>Reinject the cartridge, and then try again formatting.</source>
        <translation>카트리지를 다시 넣은 후 다시 포맷하십시오.</translation>
    </message>
    <message>
        <source>Formatting incompleted.
Formatting is discontinued due to an error. </source>
        <translation>포맷이 완료되지 않았습니다.
오류로 인해 포맷이 중단되었습니다. </translation>
    </message>
    <message>
        <source>Format</source>
        <translation>포맷</translation>
    </message>
    <message>
        <source>Finalization completed. </source>
        <translation>최종화가 완료되었습니다. </translation>
    </message>
    <message>
        <source>Inaccessible to the media.
Reinject the cartridge, and then try again finalizing.</source>
        <translation>미디어에 액세스할 수 없습니다.
카트리지를 다시 넣은 후 다시 최종화하십시오.</translation>
    </message>
    <message>
        <source>Unable to perform finalizing.
Another program is using a file on the volume.
Terminate that program, and then try again finalizing.</source>
        <translation>최종화를 수행할 수 없습니다.
다른 프로그램이 볼륨의 파일을 사용하고 있습니다.
해당 프로그램을 종료한 후 다시 최종화하십시오.</translation>
    </message>
    <message>
        <source>Finalizing incompleted.
Check that the drive is connected properly, and is turned on.</source>
        <translation>최종화가 완료되지 않았습니다.
드라이브가 올바르게 연결되어 있고 전원이 켜져 있는지 확인하십시오.</translation>
    </message>
    <message>
        <source>Reinject the cartridge, and then try again finalizing.</source>
        <translation>카트리지를 다시 넣은 후 다시 최종화하십시오.</translation>
    </message>
    <message>
        <source>Finalizing incompleted.
Finalizing is discontinued due to an error. </source>
        <translation>최종화가 완료되지 않았습니다.
오류로 인해 최종화가 중단되었습니다. </translation>
    </message>
    <message>
        <source>Finalize</source>
        <translation>최종화</translation>
    </message>
    <message>
        <source>Finalizing incompleted.
Reinject the cartridge, and then try again finalizing.</source>
        <translation>최종화가 완료되지 않았습니다.
카트리지를 다시 넣은 후 다시 최종화하십시오.</translation>
    </message>
    <message>
        <source>Error Code</source>
        <translation>오류 코드</translation>
    </message>
</context>
<context>
    <name>JOVUtilityProgressDialog</name>
    <message>
        <source>Format</source>
        <translation>포맷</translation>
    </message>
    <message>
        <source>Finalize</source>
        <translation>최종화</translation>
    </message>
    <message>
        <source>Formatting the media.
Do not eject the cartridge; do not turn off the drive; do not disconnect cables during formatting.</source>
        <translation>미디어를 포맷하는 중입니다.
포맷 중에는 카트리지를 꺼내거나 드라이브 전원을 끄거나 케이블을 분리하지 마십시오.</translation>
    </message>
    <message>
        <source>Formatting the media. 
Do not eject the cartridge; Do not turn off the drive; do not disconnect the cables during formatting.
It takes about %1 minutes. Please wait for a while.</source>
        <translation>미디어를 포맷하는 중입니다. 
포맷 중에는 카트리지를 꺼내거나 드라이브 전원을 끄거나 케이블을 분리하지 마십시오.
약 %1분 걸립니다. 잠시 기다려 주십시오.</translation>
    </message>
    <message>
        <source>Finalizing the media.
Do not eject the cartridge, do not turn off the drive, and do not disconnect cables during finalizing.</source>
        <translation>미디어를 최종화하는 중입니다.
최종화 중에는 카트리지를 꺼내거나 드라이브 전원을 끄거나 케이블을 분리하지 마십시오.</translation>
    </message>
    <message>
        <source>Elapsed time %1:%2</source>
        <translation>경과 시간 %1:%2</translation>
    </message>
</context>
<context>
    <name>JobGroupDataBase</name>
    <message>
        <source>An error has occurred when reading the database.
After creating a new database, the Velarion Divar will be restarted.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JobListTabPane</name>
    <message>
        <source>All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text Files(*.txt)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV Files(*.csv)</source>
        <translation>CSV 파일(*.csv)</translation>
    </message>
    <message>
        <source>Create Report</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suspend Job</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cartridge</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job Count :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total size :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume Job</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please Wait ...</source>
        <translation>잠시 기다려 주십시오 ...</translation>
    </message>
    <message>
        <source>Velarion Divar</source>
        <translation>Velarion Divar</translation>
    </message>
    <message>
        <source>Job Group Operation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to cancel the selected job group?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Job Groups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete the selected job group?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Job Groups</source>
        <translation>작업 그룹 삭제</translation>
    </message>
    <message>
        <source>Are you sure you want to create a job group report selected?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to create a job group report displayed in the list?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Job Group Report</source>
        <translation>작업 그룹 보고서 작성</translation>
    </message>
    <message>
        <source>Unable to generate a job report because an internal error occurred.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Re-register Job Groups</source>
        <translation>작업 그룹 재등록</translation>
    </message>
</context>
<context>
    <name>JobListTabPaneMenu</name>
    <message>
        <source>Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>Cartridge</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation>파일</translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MD5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job Progess</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JobReregistingDialog</name>
    <message>
        <source>Job Group Operation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to re-register the job group?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Re-register failed jobs only</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JobTableModel</name>
    <message>
        <source>Job Group ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>Cartridge</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation>파일</translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MD5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job Progress</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LocalTreeModel</name>
    <message>
        <source>Desktop</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogInfoDialog</name>
    <message>
        <source>Log</source>
        <translation>로그</translation>
    </message>
    <message>
        <source>DateTime</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogReader</name>
    <message>
        <source>Log</source>
        <translation>로그</translation>
    </message>
    <message>
        <source>Exporting logs.
Do not inject the cartridge; do not turn off the drive; do not disconnect cables during exporting.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogTabPane</name>
    <message>
        <source>Date</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cab file(*.cab)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log</source>
        <translation>로그</translation>
    </message>
    <message>
        <source>Export incompleted.
Export is discontinued due to an error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export completed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Job List</source>
        <translation>작업 목록</translation>
    </message>
    <message>
        <source>Velarion Divar</source>
        <translation>Velarion Divar</translation>
    </message>
    <message>
        <source> Previous results   </source>
        <translation> 이전 결과   </translation>
    </message>
    <message>
        <source>Finished:</source>
        <translation>완료:</translation>
    </message>
    <message>
        <source>Failed:</source>
        <translation>실패:</translation>
    </message>
    <message>
        <source>Please confirm the job list.</source>
        <translation>작업 목록을 확인하십시오.</translation>
    </message>
    <message>
        <source>Main</source>
        <translation>메인</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>로그</translation>
    </message>
    <message>
        <source>File</source>
        <translation>파일</translation>
    </message>
    <message>
        <source>New Window</source>
        <translation>새 창</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>View</source>
        <translation>보기</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>새로 고침</translation>
    </message>
    <message>
        <source>Restore Default Window Size</source>
        <translation>기본 창 크기 복원</translation>
    </message>
    <message>
        <source>Restore Default Window Layout</source>
        <translation>기본 창 레이아웃 복원</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>도구</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Operations</source>
        <translation>작업</translation>
    </message>
    <message>
        <source>Create Job Group Report</source>
        <translation>작업 그룹 보고서 작성</translation>
    </message>
    <message>
        <source>Cancel Job Groups </source>
        <translation>작업 그룹 취소 </translation>
    </message>
    <message>
        <source>Delete Job Groups</source>
        <translation>작업 그룹 삭제</translation>
    </message>
    <message>
        <source>Re-register Job Groups</source>
        <translation>작업 그룹 재등록</translation>
    </message>
    <message>
        <source>FTP</source>
        <translation>FTP</translation>
    </message>
    <message>
        <source>Register Hosts</source>
        <translation>호스트 등록</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>연결 끊기</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>창</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>최소화</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <source>Help Velarion Divar For Win</source>
        <translation>Velarion Divar For Win 도움말</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>열기</translation>
    </message>
    <message>
        <source>Eject</source>
        <translation>꺼내기</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>붙여넣기</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>복사</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>이름 바꾸기</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>새 폴더</translation>
    </message>
    <message>
        <source>Quit Confirmation</source>
        <translation>종료 확인</translation>
    </message>
    <message>
        <source>There are job groups that have not finished yet.
Are you sure you want to quit Velarion Divar?</source>
        <translation>아직 완료되지 않은 작업 그룹이 있습니다.
Velarion Divar를 종료하시겠습니까?</translation>
    </message>
    <message>
        <source>Please Wait ...</source>
        <translation>잠시 기다려 주십시오 ...</translation>
    </message>
    <message>
        <source>End</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>Job Group: No Backlog</source>
        <translation>작업 그룹: 대기 없음</translation>
    </message>
    <message>
        <source>Job Group: Processing</source>
        <translation>작업 그룹: 처리 중</translation>
    </message>
    <message>
        <source>Job Group: Suspeded</source>
        <translation>작업 그룹: 일시 중지됨</translation>
    </message>
    <message>
        <source>en</source>
        <translation>ko</translation>
    </message>
    <message>
        <source>File Operation</source>
        <translation>파일 작업</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because an internal error occurred.</source>
        <translation>내부 오류가 발생하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Please Wait ...</source>
        <translation>잠시 기다려 주십시오 ...</translation>
    </message>
    <message>
        <source>File Operation</source>
        <translation>파일 작업</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>열기</translation>
    </message>
    <message>
        <source>Eject</source>
        <translation>꺼내기</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>복사</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>붙여넣기</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>이름 바꾸기</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>새 폴더</translation>
    </message>
    <message>
        <source>Open with</source>
        <translation>연결 프로그램</translation>
    </message>
    <message>
        <source>Open file location</source>
        <translation>파일 위치 열기</translation>
    </message>
    <message>
        <source>Create File List</source>
        <translation>파일 목록 작성</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>포맷</translation>
    </message>
    <message>
        <source>Finalize</source>
        <translation>최종화</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; during job processing.</source>
        <translation>작업 처리 중에는 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because an internal error occurred.</source>
        <translation>내부 오류가 발생하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some length of file names are over the limitation.</source>
        <translation>일부 파일 이름의 길이가 제한을 초과하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some file name use illegal characters.</source>
        <translation>일부 파일 이름에 사용할 수 없는 문자가 있어 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to perform &quot;%1&quot; because some file names violate the naming rules.</source>
        <translation>일부 파일 이름이 명명 규칙을 위반하여 &quot;%1&quot;을(를) 수행할 수 없습니다.</translation>
    </message>
    <message>
        <source>Velarion Divar</source>
        <translation>Velarion Divar</translation>
    </message>
    <message>
        <source>The setting item [Restrict disc spanning.] is enabled.
Therefore, it is suppressed that a single file is recorded across multiple discs, and the reading speed of the target file is expected to be improved.
On the other hand, there is a possibility that the use efficiency of the cartridge capacity is lowered. 
Are you sure you want to keep the setting item [Restrict disc spanning.] enabled?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velarion Divar cannot start because the service of another archive program that uses the Velarion drive volumes is running.
Stop that service in the maintenance settings of that program, then start Velarion Divar again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>컴퓨터</translation>
    </message>
    <message>
        <source>FTP</source>
        <translation>FTP</translation>
    </message>
    <message>
        <source>Usage</source>
        <translation>사용량</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>경로</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>검색</translation>
    </message>
</context>
<context>
    <name>RegistrationDialogBase</name>
    <message>
        <source>Job Group Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When the availability is insufficient,</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>transfer files to another empty cartridge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job group registration for this drive is restricted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>etc.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Used space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reserved space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New reserved space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job count</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total size</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

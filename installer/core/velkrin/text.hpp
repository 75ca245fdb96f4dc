// Small text helpers over UTF-16, and every fixed text of the installer window in both languages.
#pragma once

#include <cstdint>
#include <string_view>

#include "velkrin/types.hpp"

namespace velkrin {

// One text in both languages. The members are views, not copies, so they must point at characters
// that outlive the object; the constants below view string literals, which last for the whole run.
struct Bilingual {
  std::u16string_view en;
  std::u16string_view zh;
  std::u16string_view pick(bool chinese) const { return chinese ? zh : en; }
};

// Language id "2052" (exactly) selects Simplified Chinese; any other text means English.
bool IsChineseLanguage(std::u16string_view id);
// The required space given in KiB as decimal text, in bytes. Text that is not a plain decimal number gives 0;
// a number too large to hold in bytes saturates rather than wrapping to a small requirement.
uint64_t ParseRequiredKiB(std::u16string_view text);
// Digits only, with no sign, padding or grouping: 1047 gives "1047" and 0 gives "0".
Text Decimal(uint64_t value);
// Whole GiB from 1 GiB on (" GB"), else whole MiB (" MB"); never rounds up.
Text FormatSize(uint64_t bytes);
// Only A to Z are folded, so "QUILLMERE" equals "Quillmere", while non-ASCII letters must match
// exactly. Texts of different length are unequal without a look at their characters.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);
// Widens byte by byte without decoding UTF-8, so the input must stay below 0x80. Where char is
// signed, a byte of 0xE9 would become U+FFE9.
Text FromAscii(std::string_view ascii);

namespace texts {
inline constexpr Bilingual Close{u"Close", u"关闭"};
inline constexpr Bilingual InstallNow{u"Install now", u"立即安装"};
inline constexpr Bilingual Options{u"Options", u"安装选项"};
inline constexpr Bilingual CancelInstallation{u"Cancel installation", u"取消安装"};
inline constexpr Bilingual Details{u"Details", u"查看详情"};
inline constexpr Bilingual HideDetails{u"Hide details", u"收起详情"};
inline constexpr Bilingual ExitSetup{u"Exit setup", u"退出安装"};
inline constexpr Bilingual Continue{u"Continue", u"继续安装"};
// Retry and ChangeFolder label the same main button on the Failed screen: Retry if the worker
// ended before writing began, ChangeFolder once it had begun.
inline constexpr Bilingual Retry{u"Retry", u"重试安装"};
inline constexpr Bilingual ChangeFolder{u"Change folder", u"更换位置"};
inline constexpr Bilingual LaunchNow{u"Launch now", u"立即启动"};
inline constexpr Bilingual OpenLauncher{u"Open launcher", u"打开启动器"};
inline constexpr Bilingual Reinstall{u"Reinstall", u"重新安装"};
inline constexpr Bilingual KeepLauncher{u"Keep launcher", u"保留启动器"};
inline constexpr Bilingual UninstallLauncher{u"Uninstall launcher", u"卸载启动器"};
inline constexpr Bilingual AlsoDeleteData{u"Also delete launcher data", u"同时删除启动器数据"};
inline constexpr Bilingual Done{u"Done", u"完成"};
inline constexpr Bilingual RetryUninstall{u"Retry uninstall", u"重试卸载"};
inline constexpr Bilingual CancelUninstall{u"Cancel uninstall", u"取消卸载"};
inline constexpr Bilingual HideOptions{u"Hide options", u"收起选项"};
inline constexpr Bilingual RestoreDefault{u"Restore default", u"恢复默认位置"};
inline constexpr Bilingual Browse{u"Browse", u"浏览"};
inline constexpr Bilingual DesktopShortcut{u"Create a desktop shortcut", u"创建桌面快捷方式"};

// The letter spacing is typed into the English text, so a search for the plain words does not find
// it; the Chinese text has none.
inline constexpr Bilingual Tagline{u"D E S K T O P   L A U N C H E R", u"桌面启动器"};
inline constexpr Bilingual NotEnoughSpace{u"Not enough space", u"磁盘空间不足"};
inline constexpr Bilingual InstallOptions{u"Install options", u"安装选项"};
inline constexpr Bilingual InstallationFolder{u"Installation folder", u"安装位置"};
// The trailing space is part of the text, so a size such as "512 MB" can follow directly.
inline constexpr Bilingual Required{u"Required ", u"所需空间 "};
// U+00B7 is a middle dot. The spaces around it belong to the text and differ: two on each side in
// English, one in Chinese.
inline constexpr Bilingual Available{u"  \u00B7  Available ", u" \u00B7 可用 "};
inline constexpr Bilingual FreeUpSpace{u"Free up space or choose another drive.",
                                       u"请释放空间，或选择其他磁盘。"};
inline constexpr Bilingual EnterValidPath{u"Enter a valid path or choose a different folder.",
                                          u"请输入有效的安装位置，或选择其他文件夹。"};
inline constexpr Bilingual Installing{u"Installing", u"正在安装"};
inline constexpr Bilingual PreparingSetup{u"Preparing setup", u"正在准备组件"};
inline constexpr Bilingual SetupWillClose{u"Setup will close when the current preparation finishes.",
                                          u"当前准备工作完成后，安装程序会退出。"};
inline constexpr Bilingual FinishingSetup{u"Finishing setup", u"正在完成安装"};
inline constexpr Bilingual WritingFiles{u"Writing application files", u"正在写入程序文件"};
inline constexpr Bilingual CheckingSystem{u"Checking the system requirements", u"正在检查运行环境"};
inline constexpr Bilingual SetupDidNotFinish{u"Setup did not finish", u"安装未完成"};
inline constexpr Bilingual CheckFolderRetry{u"Check the installation folder and try again.",
                                            u"请检查安装位置后重试。"};
inline constexpr Bilingual InstallationComplete{u"Installation complete", u"安装完成"};
// Only the Chinese text names the product, spelled out here and not taken from ProductText, so a
// change of name has to be made in both places.
inline constexpr Bilingual ReadyToLaunch{u"Ready to launch", u"现在可以启动 Quillmere。"};
inline constexpr Bilingual AlreadyInstalled{u"Already installed", u"已安装"};
inline constexpr Bilingual CurrentVersion{u"C U R R E N T   V E R S I O N   ", u"当前版本 "};
inline constexpr Bilingual UninstallHeading{u"Uninstall launcher", u"卸载启动器"};
inline constexpr Bilingual KeepToTrack{
    u"Keep the launcher to track build progress and check hardware compatibility.",
    u"保留启动器可查看构建进展和硬件兼容性。"};
// The statement that data is kept by default matches deleteData, which starts false in
// InstallerState.
inline constexpr Bilingual UninstallRemoves{
    u"Uninstall removes the launcher and its shortcuts. Launcher data is kept by default.",
    u"卸载将移除启动器和快捷方式。启动器数据默认保留。"};
inline constexpr Bilingual DataIncludes{
    u"This includes launcher settings, caches, and local installation records.",
    u"删除范围包括启动器设置、缓存和本机安装记录。"};
inline constexpr Bilingual UninstallingLauncher{u"Uninstalling launcher", u"正在卸载启动器"};
inline constexpr Bilingual RemovingFiles{u"Removing program files and shortcuts.",
                                         u"正在移除程序文件和快捷方式。"};
inline constexpr Bilingual LauncherIsRunning{u"Launcher is running", u"启动器正在运行"};
// The Chinese text carries its own line break between its two sentences; the English text has
// none.
inline constexpr Bilingual ExitLauncherRetry{
    u"Exit the launcher, then retry. If it is in the system tray, open it from its tray icon before exiting.",
    u"请退出启动器后重试。\n若启动器已收起，请从系统托盘恢复窗口并退出。"};
inline constexpr Bilingual UninstallDidNotFinish{u"Uninstall did not finish", u"卸载未完成"};
inline constexpr Bilingual LauncherUninstalled{u"Launcher uninstalled", u"启动器已卸载"};
inline constexpr Bilingual DataDeleted{u"Launcher data was deleted.", u"启动器数据已删除。"};
inline constexpr Bilingual DataKept{u"Launcher data was kept.", u"启动器数据已保留。"};
inline constexpr Bilingual ExitSetupQuestion{u"Exit setup?", u"退出安装？"};
inline constexpr Bilingual OpenSetupAgain{u"You can open setup again whenever you\u2019re ready.",
                                          u"退出后，可以随时重新打开安装程序。"};

// For a StartFailure with pipes set; CouldNotStartProcess is for one without. The system code
// follows in parentheses, as in "process. (5)".
inline constexpr Bilingual CouldNotCreateProcess{u"Setup could not create the installation process.",
                                                 u"无法创建安装进程。"};
inline constexpr Bilingual CouldNotStartProcess{u"Setup could not start the installation process.",
                                                u"无法启动安装进程。"};
// A nonzero exit code is appended, as in " (2)". Exit code 0 adds nothing, as when the worker ends
// without sending its 'D'.
inline constexpr Bilingual InstallDidNotComplete{u"The installation process did not complete.",
                                                 u"安装进程未能完成。"};
inline constexpr Bilingual CouldNotStartUninstaller{u"Could not start the uninstaller. Try again.",
                                                    u"无法启动卸载进程，请重试。"};
// For an uninstall worker that ran but did not succeed; one that could not be started gets
// CouldNotStartUninstaller.
inline constexpr Bilingual CheckAccessRetry{u"Check that you can access the installation folder, then retry.",
                                            u"请检查安装目录的访问权限，然后重试。"};
inline constexpr Bilingual LauncherCouldNotOpen{u"The launcher could not open. Try opening it again.",
                                                u"暂时无法启动。你可以重新打开安装程序再试。"};
inline constexpr Bilingual ChooseFolder{u"Choose installation folder", u"选择安装位置"};
// The leading space lets it follow a name directly.
inline constexpr Bilingual UninstallTitle{u" Uninstall", u" 卸载"};
inline constexpr std::u16string_view ProductText = u"Quillmere";
}  // namespace texts

}  // namespace velkrin

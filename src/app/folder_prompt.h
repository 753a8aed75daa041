// What the program asks when the register's folder cannot be used: choose another folder,
// create an empty register there, repair a damaged one, or quit. Tests answer through the real
// boxes by clicking.
#pragma once

#include <optional>
#include <string>

namespace xdbf::app {

enum class TFolderChoice { kChooseFolder, kCreateRegister, kRepair, kQuit };

class TFolderPrompt {
 public:
  virtual ~TFolderPrompt() = default;
  // Says what is wrong and offers the choices ("create" only when it can be done).
  virtual TFolderChoice Ask(const std::string& text, bool can_create) = 0;
  // Says what is damaged in the register and offers the choices ("repair" only when it can be
  // done); quitting is the default, so a hurried Enter writes nothing.
  virtual TFolderChoice AskAboutDamage(const std::string& text, bool can_repair) = 0;
  // A folder chosen in a folder dialog opened at `start`, or nothing when the user cancels.
  virtual std::optional<std::string> ChooseFolder(const std::string& start) = 0;
};

// Qt's message box and folder dialog.
class TQtFolderPrompt final : public TFolderPrompt {
 public:
  TFolderChoice Ask(const std::string& text, bool can_create) override;
  TFolderChoice AskAboutDamage(const std::string& text, bool can_repair) override;
  std::optional<std::string> ChooseFolder(const std::string& start) override;
};

// The captions of the box's buttons.
inline constexpr const char* kChooseFolderCaption = "Выбрать папку…";
inline constexpr const char* kCreateRegisterCaption = "Создать реестр";
inline constexpr const char* kRepairCaption = "Исправить";
inline constexpr const char* kQuitCaption = "Выход";
inline constexpr const char* kChooseFolderTitle = "Папка реестра документов";

}  // namespace xdbf::app

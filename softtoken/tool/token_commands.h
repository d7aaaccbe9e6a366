// The commands of qzrtoken, the set-up tool of the software token's persistent mode:
// each works on the state files of one folder through the module's own control code,
// exactly as a program using the module would see the result.
#pragma once

#include <string>
#include <vector>

#include "softtoken/module_control.h"

namespace qzr::softtoken {

class CTokenCommands {
 public:
  // Messages go to stderr; listings to stdout.
  explicit CTokenCommands(const std::string& directory);

  // 0 on success, 1 on failure, 2 on a usage error.
  int Run(const std::vector<std::string>& arguments);

 private:
  int Create(const std::vector<std::string>& arguments);
  int List();
  int ImportKey(const std::vector<std::string>& arguments);
  int ImportCertificate(const std::vector<std::string>& arguments);
  int Insert(CK_SLOT_ID slot);
  int Remove(CK_SLOT_ID slot);
  int DeleteSlot(CK_SLOT_ID slot);
  int SetPin(const std::vector<std::string>& arguments);
  int Unlock(CK_SLOT_ID slot);
  int DropMechanism(const std::vector<std::string>& arguments);

  bool Open();
  // Names the failure and gives the exit status.
  int Fail(const std::string& what, CK_RV rv);
  bool ReadPin(const std::vector<std::string>& arguments, SecureBytes* pin);
  bool FindKeyByModulus(CK_SLOT_ID slot, const SecureBytes& modulus, SecureBytes* id,
                        SecureBytes* name);

  std::string directory_;
  CSoftModule& module_;
  CModuleControl control_;
};

}  // namespace qzr::softtoken

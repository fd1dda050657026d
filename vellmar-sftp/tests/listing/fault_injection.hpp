#pragma once
#include <string>

// Fault injection for the local listing: this test executable interposes fstatat and readdir.
// Unarmed, both pass straight through to the system.
namespace listing_faults {

// The next status read of an entry with this name first removes the entry, so the read finds
// nothing there: an entry vanishing between the directory read and its status read.
void vanish_before_stat(std::string name);
// The next status read of an entry with this name fails with this error number.
void fail_stat(std::string name, int error_number);
// A directory read fails with this error number, after `after` reads went through.
void fail_readdir(int error_number, int after = 0);
void disarm();

}  // namespace listing_faults

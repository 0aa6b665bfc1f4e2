#pragma once
// The twenty commands that the program offers to its pages.
#include "application/commandes.hpp"

namespace zelk {

// Each command with its name, its body and its arguments' keys, in table
// order.
RegistreCommandes table_des_commandes();

}  // namespace zelk

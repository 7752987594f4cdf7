#pragma once
// The texts of the component's own statuses, for the programs and modules
// that describe a status the component gave them.

// Call once as the program or module starts; until then such a status reads
// "Unknown error".
void RegisterComponentStatusTexts();

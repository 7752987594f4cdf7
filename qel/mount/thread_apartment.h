#pragma once
// FUSE calls the operations on threads of its own, and a listing checks its
// files on threads of its own: each enters the runtime's apartment the first
// time it calls the component, and leaves it when it ends.

void EnterThreadApartment();

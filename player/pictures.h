#pragma once
// The pictures of the player's buttons, black shapes on white, drawn pixel
// by pixel.
#include <QImage>

QImage OpenPicture();   // 19 x 16: an open folder's outline
QImage PlayPicture();   // 28 x 28: a triangle pointing right
QImage PausePicture();  // 28 x 28: two upright bars
QImage StopPicture();   // 28 x 28: a filled square

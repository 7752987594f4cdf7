#include "player/pictures.h"

#include <QColor>
#include <initializer_list>

namespace {

struct Run {
  int row, first, last;  // columns first to last, inclusive
};

QImage Draw(int width, int height, std::initializer_list<Run> runs) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (const Run& run : runs) {
    for (int column = run.first; column <= run.last; ++column) image.setPixelColor(column, run.row, Qt::black);
  }
  return image;
}

// Blackens columns first_column to last_column of rows first_row to last_row.
void Fill(QImage& image, int first_column, int last_column, int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    for (int column = first_column; column <= last_column; ++column) image.setPixelColor(column, row, Qt::black);
  }
}

}  // namespace

QImage PlayPicture() {
  QImage image = Draw(28, 28, {});
  for (int row = 6; row <= 21; ++row) {
    const int step = row <= 13 ? row - 6 : 21 - row;  // rows 14 to 21 mirror rows 13 to 6
    Fill(image, 6, 6 + 1 + 2 * step, row, row);
  }
  return image;
}

QImage PausePicture() {
  QImage image = Draw(28, 28, {});
  Fill(image, 6, 11, 6, 21);
  Fill(image, 16, 21, 6, 21);
  return image;
}

QImage StopPicture() {
  QImage image = Draw(28, 28, {});
  Fill(image, 6, 21, 6, 21);
  return image;
}

// The folder's back with its tab, and the open front flap leaning right.
QImage OpenPicture() {
  return Draw(19, 16,
              {
                  {3, 3, 6},                               // tab
                  {4, 2, 2},   {4, 7, 13},                 // back's top edge
                  {5, 2, 2},   {5, 13, 13},                //
                  {6, 2, 2},   {6, 13, 13},                //
                  {7, 2, 2},   {7, 6, 16},                 // flap's top edge
                  {8, 2, 2},   {8, 5, 5},    {8, 15, 15},  // flap's sides
                  {9, 2, 2},   {9, 4, 4},    {9, 14, 14},  //
                  {10, 2, 3},  {10, 13, 13},               //
                  {11, 2, 2},  {11, 12, 12},               //
                  {12, 2, 12},                             // bottom
              });
}

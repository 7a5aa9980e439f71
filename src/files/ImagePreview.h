#pragma once

#include <QString>

class QLabel;

namespace tessarine {

class PreviewCache;
class RecoveredRow;

// The Preview pane: shows the selected recovered-file row's image in the
// image control, moved and sized to the preview fit (see previewFit) inside
// its panel, the whole picture scaled into those bounds. A file that cannot
// be shown empties the preview and says why in one line inside the box;
// nothing pops up, so moving through a list of such rows stays quiet.
class ImagePreview {
 public:
  // A preview drawn in `image`, with the reason for a file not shown in
  // `reason`, pictures taken through `cache`; all three outlive this.
  ImagePreview(QLabel& image, QLabel& reason, PreviewCache& cache)
      : image_(image), reason_(reason), cache_(cache) {}

  // True when rows of `type` (".jpg", letter case aside) are previewed:
  // BMP, JPEG, GIF, ICO, PNG, WebP, SVG and AVIF.
  static bool previewsType(const QString& type);

  // A row gained (`selected`) or lost the selection. Losing it changes
  // nothing. A row of an image type shows output folder + "/" + its name;
  // any other row empties the preview, its bounds kept. The picture of
  // `next`, the row a user moving on meets next, is decoded ahead.
  void rowSelectionChanged(const RecoveredRow& row, bool selected,
                           const RecoveredRow* next = nullptr);

  // Shows the image file at `path`, recognised by its content when its
  // extension lies. One that is missing or cannot be decoded empties the
  // preview (its bounds kept) and shows the reason.
  void showFile(const QString& path);

  // Removes the picture and any reason; the bounds stay.
  void clear();

 private:
  static QString pathOf(const RecoveredRow& row);
  void showReason(const QString& name, const QString& why);

  QLabel& image_;
  QLabel& reason_;
  PreviewCache& cache_;
};

}  // namespace tessarine

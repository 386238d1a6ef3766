#pragma once

class QGroupBox;
class QString;

// Sets a group box's title, repainting only the strip above its contents,
// where the title and the top of the frame are drawn. QGroupBox repaints the
// whole box on a new title, and with it its children and the page beneath,
// which is costly for a caption that changes with every lookup. A title that
// comes or goes, or one that moves the contents, repaints the whole box.
void SetGroupBoxTitle(QGroupBox* box, const QString& title);

#pragma once

class QGroupBox;
class QString;

// Sets a group box's title, repainting only the strip above its contents
// where the title and the top of the frame are drawn. QGroupBox repaints the
// whole box on a new title, and with it every child and the page beneath;
// for a caption that changes with every lookup that is most of a frame's work.
// The box's size and contents margins must not depend on the title (a fixed
// size, as the results group has).
void SetGroupBoxTitle(QGroupBox* box, const QString& title);

// A change of the whole picture (a cut, a flash, an exposure jump) as the
// frame mean of the motion's residual shows it, put before the bodies that
// read that mean: from kWholePictureFrom on the confidence passes take
// confidence away, and at kWholePictureTo all of it is gone; the finer way's
// records (fine_record.frag, fine_overall.frag) learn nothing from
// kWholePictureFrom on. One pair for all of them, so that a record never
// learns from a frame whose confidence is already being taken.
const float kWholePictureFrom = 0.045;
const float kWholePictureTo = 0.085;

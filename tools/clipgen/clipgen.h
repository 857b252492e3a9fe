// The synthetic clip maker: cartoon-like raw 420p clips from a seed, with
// the artefacts of composite video and interlaced transfer added on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace clipgen {

// A 4:4:4 picture, the scene as drawn before it becomes a 420p frame.
struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr;
    void resize(int width, int height);
};

// One raw planar frame in stream byte order: 4:2:0 (cw x ch chroma samples
// w / 2 x h / 2), unless resized with other chroma dimensions.
struct frame420 {
    int w = 0, h = 0;
    int cw = 0, ch = 0;
    std::vector<uint8_t> bytes;
    void resize(int width, int height) { resize(width, height, width / 2, height / 2); }
    void resize(int width, int height, int chroma_width, int chroma_height);
    uint8_t *luma() { return bytes.data(); }
    uint8_t *cb() { return bytes.data() + static_cast<std::size_t>(w) * h; }
    uint8_t *cr() { return cb() + static_cast<std::size_t>(cw) * ch; }
};

struct rect {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The scene at time t, counted in fields (a progressive frame f is drawn at
// t = 2f): a still background of flat areas, a still patch of fine stripes,
// and outlined shapes that move.
void render_scene(picture &out, int64_t t, uint32_t seed);
// Where the still patch of fine luma detail lies for this frame size.
rect detail_patch(int w, int h);

// Whole picture to 420p, chroma averaged frame-wise over 2 x 2 samples.
void pack_progressive(frame420 &out, const picture &pic);
// Two moments into one interlaced frame: even rows and even chroma lines
// from the top field, odd ones from the bottom field.
void pack_fields(frame420 &out, const picture &top, const picture &bottom);

// Frame n of a 3:2 telecined stream made from progressive frames of the
// scene; phase 0..4 is where in the five-frame pattern the clip starts.
// With bottom_first the bottom field of each frame is the earlier one.
void telecine_frame(frame420 &out, int64_t n, int phase, uint32_t seed, bool bottom_first = false);
// The pictures of the scene whose fields frame n of that stream shows.
void telecine_pictures(int64_t n, int phase, bool bottom_first, int64_t &top, int64_t &bottom);

// Frame n of a clip whose chroma keeps every line: 4:2:2 (subsampling 2)
// or 4:1:1 (4), co-sited with the left luma column as y4m's C422 and C411
// have it, or 4:4:4 (1). The luma is that of the 4:2:0 clip of the same
// options; interlaced and telecined frames weave 4:4:4 fields before the
// chroma is narrowed, so each chroma line is its field's own.
void planar_frame(frame420 &out, int subsampling, int64_t n, int w, int h, uint32_t seed, bool interlaced,
                  int telecine, bool bottom_first);
// A whole picture as such a frame: the chroma of every row narrowed.
void pack_planar(frame420 &out, const picture &pic, int subsampling);

// ---- telecine edited after the telecine (edits.cpp) ----

// At position `at` of the telecined field sequence, `drop` fields are cut.
struct field_cut {
    int64_t at;
    int64_t drop;
};
// Frames first ... end - 1.
struct frame_span {
    int64_t first;
    int64_t end;
};
// "AT:DROP,..." or "random:N"; false on a malformed list.
bool parse_edits(std::string_view text, uint32_t seed, std::vector<field_cut> &cuts);
// "A-B,..." inclusive frame ranges.
bool parse_ranges(std::string_view text, std::vector<frame_span> &spans);
// Still one-row stripes over a large part of the picture.
void add_fine_detail(picture &pic);

struct edit_options {
    int w = 0, h = 0;
    int phase = 0;
    bool bff = false;
    int hold = 1;         // film frames each drawing is held for
    bool detail = false;  // add_fine_detail on every picture
    bool colour = false;  // render_colour instead of the plain scene
    int subsampling = 0;  // the frames' chroma: 0 4:2:0, else as planar_frame's
    uint32_t seed = 1;
    std::vector<field_cut> cuts;
    std::vector<frame_span> video;  // frames of plain interlaced video
};

// The frames of an edited telecined clip, one after another. Without cuts,
// video, hold or detail they are the bytes of telecine_frame.
class edited_clip {
  public:
    explicit edited_clip(const edit_options &options);
    // Frame n (called for n = 0, 1, ... in turn). Writes its line of ground
    // truth to truth and each picture not seen before, as a progressive
    // frame of the clip's format, to pictures (either may be null); false
    // on a write error.
    bool frame(frame420 &out, int64_t n, std::FILE *truth, std::FILE *pictures);

  private:
    struct key {
        bool video;     // a field of plain video
        int64_t index;  // film picture, or the video field's slot
    };
    key field_key(int64_t slot);
    int64_t drawing_of(const key &k) const;
    void render(frame420 &out, const key &k);
    int picture_index(const key &k, bool &fresh);

    edit_options o_;
    int64_t source_ = 0;  // next field of the film's field sequence
    std::size_t next_cut_ = 0;
    std::map<std::pair<bool, int64_t>, int> index_;
};

// ---- scenes for the inverse telecine's measures (cine.cpp) ----

// Outlines that differ in colour only: every sample of one luma value,
// bands of four colours behind two boxes with outlines of other colours,
// moving at time t (in fields).
void render_colour(picture &out, int64_t t, uint32_t seed);

// A game of life on a torus of width x height cells from a seeded start:
// one-sample detail everywhere that changes a little from generation to
// generation. Generations are best asked for in growing order.
class life_cells {
  public:
    life_cells(int width, int height, uint32_t seed);
    const std::vector<uint8_t> &at(int64_t generation);

  private:
    void restart();
    void step();
    int w_, h_;
    uint32_t seed_;
    int64_t generation_ = 0;
    std::vector<uint8_t> cells_, next_;
};
// Generation g of the game as a picture of out's size.
void render_life(picture &out, life_cells &life, int64_t generation);

// Uniform noise of +-amplitude on all planes, the same for the same seed and frame.
void add_noise(frame420 &frame, int amplitude, uint32_t seed, int64_t n);
// A luma checkerboard beside sharp vertical outlines that shifts every frame.
void add_dot_crawl(frame420 &frame, int64_t n);
// Chroma that flickers from frame to frame over the still patch of fine detail.
void add_rainbow(frame420 &frame, int64_t n);

// Interlaced animation from a film transfer (held.cpp): drawings held on
// twos and threes in a 2:3 field cadence over a still background (hold),
// under a camera that pans every film frame (pan), or with fine
// high-contrast detail under a slow camera move (detail). Beside them, clips
// in which every field is a new moment (moving.cpp), with the same truth: a
// camera panning over a painted background at several speeds (moving_pan) and
// 60p video interlaced to 60i (video).
enum class held_kind { hold, pan, detail, moving_pan, video };
// The picture that field moment t shows.
void render_held(picture &out, int64_t t, held_kind kind, uint32_t seed);
bool same_picture(int64_t t0, int64_t t1, held_kind kind, uint32_t seed);
// The picture of field moment t of a moving_pan or video clip.
void render_moving(picture &out, int64_t t, held_kind kind, uint32_t seed);

// The ground truth of a held clip, written beside it: BASE.yuv holds the
// picture of each frame's first (top) field as a progressive 420p frame,
// BASE.still one byte per luma position of each frame, 1 where nothing
// changes over the fields of the frame and its neighbours, and BASE.txt a
// line "N one" or "N mixed" per frame: whether its two fields show one
// picture.
class held_truth {
public:
    held_truth(const char *base, int width, int height);
    ~held_truth();
    held_truth(const held_truth &) = delete;
    held_truth &operator=(const held_truth &) = delete;
    bool ok() const;
    bool write(int64_t n, int64_t frames, held_kind kind, uint32_t seed);
    bool close();

private:
    int w, h;
    std::FILE *pictures = nullptr, *still = nullptr, *list = nullptr;
};

// A section of a hybrid clip (see hybrid.cpp).
struct hybrid_section {
    // video: 30 pictures a second; detail: the same with one-sample detail
    // everywhere (render_life); interlaced: 60 moments a second of that
    // detail, each field its own.
    enum kind_t { film, video, credits, detail, interlaced } kind;
    int frames;
    int phase;          // film: where in the 3:2 pattern the section starts
    int64_t start = 0;  // its first frame in the clip
    int64_t first_id = 0;  // the number of its first picture
};
// "film:N[:PHASE],video:N,credits:N,detail:N,interlaced:N,...": false when
// malformed.
bool parse_hybrid(std::string_view text, std::vector<hybrid_section> &out);

class hybrid_clip {
public:
    hybrid_clip(std::vector<hybrid_section> sections, int w, int h, uint32_t seed, bool bff);
    int64_t frames() const { return frames_; }
    // Frame n; with a truth file, its line and those of its new pictures.
    void frame(frame420 &out, int64_t n, std::FILE *truth);

private:
    void picture_frame(frame420 &out, const hybrid_section &s, int64_t local);
    std::vector<hybrid_section> sections_;
    std::unique_ptr<life_cells> life_;  // of the section life_of_
    const hybrid_section *life_of_ = nullptr;
    uint32_t seed_;
    bool bff_;
    int64_t frames_ = 0;
    picture pic_;
    frame420 b_;
};

// Scenes for measuring denoisers (noisy.cpp): the plain scene, dense line
// art, small coloured detail, and the plain scene at night.
enum class scene_kind { flat, lineart, detail, dark };
bool parse_scene(std::string_view name, scene_kind &kind);
void render_kind(picture &out, scene_kind kind, int64_t t, uint32_t seed);

// Noise of standard deviation sigma on all planes, Gaussian or uniform,
// clipped to 0 ... 255; the same for the same seed and frame.
enum class noise_shape { gaussian, uniform };
void add_sigma_noise(frame420 &frame, noise_shape shape, int sigma, uint32_t seed, int64_t n);
// The same noise on 16-bit samples (sigma still in 8-bit codes).
void add_sigma_noise(std::vector<uint16_t> &samples, noise_shape shape, int sigma, uint32_t seed, int64_t n);

// Tape-like noise (tape.cpp): white Gaussian luma noise of deviation luma,
// and Gaussian chroma noise of deviation chroma in blotches of grain x
// grain / 4 chroma samples. "Y,C,G": false when malformed.
struct tape_noise {
    int luma = 0, chroma = 0, grain = 1;
};
bool parse_tape(std::string_view text, tape_noise &out);
void add_tape_noise(frame420 &frame, const tape_noise &tape, uint32_t seed, int64_t n);
// The same noise on a 16-bit frame of w x h luma and cw x ch chroma samples.
void add_tape_noise(std::vector<uint16_t> &samples, int w, int h, int cw, int ch, const tape_noise &tape,
                    uint32_t seed, int64_t n);

}  // namespace clipgen

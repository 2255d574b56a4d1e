// The sequencer: walks the order list row by row and tick by tick, starts
// notes, works out every channel's volumes and step once per tick, and hands
// the frames between ticks to the mixer.
#include <cstdint>
#include <cstring>

#include "effects.h"
#include "impulse_player.h"
#include "pitch.h"
#include "playback_common.h"
#include "player.h"
#include "scream_commands.h"

namespace trk {
namespace {

// MOD channels pan hard left, right, right, left, repeating every four.
constexpr std::int32_t MOD_CHANNEL_PAN[4] = {0, 255, 255, 0};
constexpr std::int32_t XM_CHANNEL_PAN = 128;
constexpr std::int32_t END_OF_SONG_ORDER = 255;
constexpr std::int32_t ORDER_MARKER = 254;  // skipped where the rules say so
constexpr std::int32_t NO_NOTE = -1;
constexpr std::int32_t NO_INSTRUMENT = -1;
constexpr std::int32_t NONE_PENDING = -1;
constexpr std::int32_t BYTES_PER_FRAME = 4;
// A tick never lasts longer than this, so that a tiny tempo at a huge mix
// rate cannot overflow the frame counters.
constexpr std::int64_t MAX_SAMPLES_PER_TICK = std::int64_t{1} << 30;

// Where a channel's panning starts, 0..255.
std::int32_t initial_pan(const ModulePlayer* player, int index) {
    switch (player->rules.panning) {
    case PANNING_AMIGA: return MOD_CHANNEL_PAN[index % 4];
    case PANNING_SAMPLES: return XM_CHANNEL_PAN;
    case PANNING_CHANNEL_SETTINGS: return player->module.channel_settings[index].pan;
    }
    return XM_CHANNEL_PAN;
}

void reset_channel(const ModulePlayer* player, int index, Channel* ch) {
    std::memset(ch, 0, sizeof *ch);
    ch->note = NO_NOTE;
    ch->real_note = NO_NOTE;
    ch->instrument_index = NO_INSTRUMENT;
    ch->channel_factor = UNITY;
    ch->pan = initial_pan(player, index) * UNITY;
    ch->final_pan = ch->pan;
    ch->retrigger_interval = 1;
    ch->retrigger_volume = 1;
    ch->fade_volume = NO_FADE;
    ch->cut_note = NO_NOTE;
}

// Every change of order position ends the pattern loops.
void clear_pattern_loops(ModulePlayer* player) {
    for (Channel& ch : player->channels) {
        ch.loop_count = 0;
        ch.loop_row = 0;
    }
}

// The pattern that the current order position plays, or null.
const Pattern* current_pattern(const ModulePlayer* player) {
    if (player->order_pos < 0 || player->order_pos >= MAX_ORDERS) return nullptr;
    return player->module.patterns[player->module.orders[player->order_pos]];
}

// ------------------------------------------------------------ note trigger

// What the note trigger needs of a decoded cell.
struct CellCommand {
    std::int32_t note;        // note0: 0..95, 96 key off, -1 none, or a value to ignore
    std::int32_t instrument;  // ins0: 0-based, -1 none
    std::int32_t volume;
    std::int32_t code;
    std::int32_t param;
};

// The cell's note, instrument and volume, and its effect as the channel
// stores it: S3M command letters are read by their tracker's rules (on the
// row's first tick their memory is kept up to date).
CellCommand decode_cell(const ModulePlayer* player, Channel* ch, const PatternCell& cell) {
    CellCommand command;
    command.note = cell.note == 0 ? NO_NOTE : cell.note - 1;
    command.instrument = cell.instrument - 1;
    command.volume = cell.volume;
    switch (player->rules.commands) {
    case COMMANDS_PROTRACKER:
    case COMMANDS_IMPULSE_TRACKER:  // IT cells are read by impulse_player.cpp
        decode_effect(cell.effect, cell.param, &command.code, &command.param);
        break;
    case COMMANDS_SCREAM_TRACKER: {
        const EffectCommand e = scream_effect(player->rules, ch, cell.effect, cell.param, player->tick == 0);
        command.code = e.code;
        command.param = e.param;
        break;
    }
    }
    return command;
}

bool asks_for_tone_portamento(const CellCommand& cell) {
    return cell.code == FX_TONE_PORTA || cell.code == FX_TONE_PORTA_VOLUME_SLIDE ||
           volume_command_of(cell.volume) == VOL_TONE_PORTA;
}

// Envelope positions, auto-vibrato and the multi-retrigger counter restart
// with every cell that names an instrument.
void restart_instrument_state(Channel* ch) {
    ch->volume_envelope_tick = 0;
    ch->panning_envelope_tick = 0;
    ch->autovibrato_position = 0;
    ch->autovibrato_depth = 0;
    ch->retrigger_counter = 0;
}

// The sample's volume, and in an XM its panning, as a named instrument
// sets them.
void take_sample_defaults(const ModulePlayer* player, Channel* ch, const Sample* s) {
    ch->channel_volume = s->volume * UNITY;
    if (player->module.kind == MODULE_XM) ch->pan = s->panning * UNITY;
}

// A key off with an instrument chooses the next instrument but leaves the
// sounding note alone.
void trigger_key_off(Channel* ch, const CellCommand& cell, Instrument* named) {
    if (cell.instrument != NO_INSTRUMENT) ch->next_instrument = named;
    ch->key_off = 1;
}

// An instrument without a note restarts the sounding note's volume and
// envelopes; the sample that sounds does not change. The volume is the
// sounding sample's, or where the rules say so the named instrument's (also
// when no note sounds).
void trigger_instrument_only(const ModulePlayer* player, Channel* ch, Instrument* named) {
    ch->key_off = 0;
    ch->next_instrument = named;
    const Sample* defaults = ch->sample;
    if (player->rules.instrument_alone_sets_its_volume) defaults = named ? named->note_samples[0] : nullptr;
    if (defaults) take_sample_defaults(player, ch, defaults);
    restart_instrument_state(ch);
}

// A note 0..95: its sample and pitch. With tone portamento (and the same
// instrument) the sounding sample keeps playing and only slides towards the
// note. Returns the period of the note, 0 when no sample plays it, and
// sets *real_note.
std::int32_t trigger_pitched_note(ModulePlayer* player, Channel* ch, const CellCommand& cell, Instrument* named,
                                  std::int32_t* real_note) {
    bool new_note = !asks_for_tone_portamento(cell);
    if (cell.instrument != NO_INSTRUMENT) {
        ch->key_off = 0;
        ch->next_instrument = named;
        restart_instrument_state(ch);
        if (ch->current_instrument != ch->next_instrument) new_note = true;
    }
    ch->current_instrument = ch->next_instrument;
    if (ch->current_instrument) ch->sample = ch->current_instrument->note_samples[cell.note];
    const Sample* s = ch->sample;
    if (!s) {
        ch->channel_volume = 0;
        return 0;
    }
    if (cell.instrument != NO_INSTRUMENT) take_sample_defaults(player, ch, s);
    ch->finetune = sample_tuning(player, s);
    *real_note = cell.note + s->relative_note;
    const std::int32_t period = note_period(player, *real_note, ch->finetune);
    ch->base_period = period;
    ch->porta_target = period;
    ch->cut_note = NO_NOTE;
    if (new_note) {
        ch->period = period;
        ch->base_note = *real_note;
        ch->position = 0;
        ch->min_period = lowest_period(player);
        ch->max_period = highest_period(player);
        if (!(ch->vibrato_wave & 4)) ch->vibrato_position = 0;
        if (!(ch->tremolo_wave & 4)) ch->tremolo_position = 0;
    }
    return period;
}

// A note cut stops the sounding note: it stays silent until a note starts
// one again (an instrument alone does not, except where the rules restart
// the cut note).
void trigger_note_cut(Channel* ch) {
    if (ch->sample) ch->cut_note = ch->base_note - ch->sample->relative_note;
    ch->sample = nullptr;
    ch->channel_volume = 0;
}

// Whether a cell with an instrument and no note starts the note that a note
// cut stopped again.
bool restarts_cut_note(const ModulePlayer* player, const Channel* ch, const CellCommand& cell) {
    return player->rules.instrument_restarts_cut_note && cell.instrument != NO_INSTRUMENT && !ch->sample &&
           ch->cut_note >= 0 && ch->cut_note < NOTE_COUNT;
}

void trigger_note(ModulePlayer* player, Channel* ch, CellCommand cell) {
    if (cell.instrument >= player->module.instrument_count) cell.instrument = NO_INSTRUMENT;
    const bool note_cut = player->rules.note_cut_cells && cell.note == CELL_NOTE_CUT - 1;
    if (cell.note > KEY_OFF_NOTE) cell.note = NO_NOTE;
    // The instrument the cell names (null for none, or for an empty slot).
    Instrument* named = instrument_at(player, cell.instrument);
    std::int32_t real_note = NO_NOTE;
    std::int32_t period = 0;
    if (note_cut) {
        trigger_note_cut(ch);
    } else if (cell.note == KEY_OFF_NOTE) {
        trigger_key_off(ch, cell, named);
    } else if (cell.note == NO_NOTE && restarts_cut_note(player, ch, cell)) {
        CellCommand again = cell;
        again.note = ch->cut_note;
        period = trigger_pitched_note(player, ch, again, named, &real_note);
    } else if (cell.note == NO_NOTE) {
        if (cell.instrument != NO_INSTRUMENT) trigger_instrument_only(player, ch, named);
    } else {
        period = trigger_pitched_note(player, ch, cell, named, &real_note);
    }
    // The cell's commands act on the channel until the next cell triggers.
    ch->note = cell.note;
    ch->real_note = real_note;
    ch->instrument_index = cell.instrument;
    ch->volume_command = cell.volume;
    ch->effect_code = cell.code;
    ch->effect_param = cell.param;
    ch->trigger_period = period;
    ch->trigger_finetune = ch->finetune;
}

// -------------------------------------------------------- sound parameters

void update_panning(Channel* ch, const Modulation& modulation) {
    ch->pan = clamp(ch->pan, 0, MAX_PAN);
    const std::int32_t p = static_cast<std::int32_t>(static_cast<std::uint32_t>(ch->pan) * 256 / 255);
    ch->final_pan = modulate_panning(ch, modulation, p);
}

// The host's master volume times the level the song asks for (unity but for
// an S3M's master volume).
std::int32_t song_level(const ModulePlayer* player) {
    if (player->rules.song_level == UNITY) return player->master_volume;
    return static_cast<std::int32_t>((std::int64_t{player->master_volume} * player->rules.song_level) >> 12);
}

void update_volumes(ModulePlayer* player, Channel* ch, const TickContext& tick, const Modulation& modulation) {
    ch->channel_volume = clamp(ch->channel_volume, 0, FULL_VOLUME);
    player->global_volume = clamp(player->global_volume, 0, FULL_VOLUME);
    const std::int32_t v = modulate_volume(player, ch, tick, modulation, ch->channel_volume);
    // v x global / 64 with the unity factors; every factor is at most 4096
    // after its shift, so no product leaves 32 bits.
    std::int32_t final_volume = ((v >> 6) * (player->global_volume >> 6)) >> 12;
    // At unity (which no command changes) the factors keep the value: x *
    // 4096 >> 12 is x and x * 4096 >> 6 is x * 64, with no product leaving
    // 32 bits.
    if (ch->channel_factor != UNITY) final_volume = (final_volume * ch->channel_factor) >> 12;
    const std::int32_t level = song_level(player);
    final_volume = level == UNITY ? final_volume * 64 : (final_volume * level) >> 6;
    ch->final_volume = final_volume;
    ch->right_volume = ((ch->final_pan >> 12) * final_volume) >> 8;
    ch->left_volume = final_volume - ch->right_volume;
    if (ch->surround != 0) ch->left_volume = -ch->left_volume;
}

void update_period(ModulePlayer* player, Channel* ch, const TickContext& tick, const Modulation& modulation) {
    if (ch->period > ch->max_period) ch->period = ch->max_period;
    if (ch->period < ch->min_period) ch->period = ch->min_period;
    ch->output_period = ch->period;
    modulate_period(player, ch, tick, modulation);
}

// The step only changes with the output period (or the mix rate); the
// frequency is worked out again only then.
void update_step(ModulePlayer* player, Channel* ch) {
    if (!ch->sample || ch->output_period == 0 || player->mix_rate == 0) return;
    if (ch->step_rate == player->mix_rate && ch->step_period == ch->output_period) return;
    std::uint32_t step, fraction = 0;
    const bool stepped = player->rules.fine_steps
                             ? period_step_fine(player, ch->output_period, player->mix_rate, &step, &fraction)
                             : period_step(player, ch->output_period, player->mix_rate, &step);
    if (!stepped) return;
    ch->step = step;
    ch->voice.step_fraction = fraction;
    ch->step_period = ch->output_period;
    ch->step_rate = player->mix_rate;
}

// ------------------------------------------------------------------- ticks

// One channel's cell in this tick: the trigger, the commands, then the
// parameters the mixer reads. A note delay triggers its cell on the tick it
// names and holds the channel's commands until then.
void process_channel(ModulePlayer* player, Channel* ch, const PatternCell& cell, TickContext tick) {
    const CellCommand command = decode_cell(player, ch, cell);
    bool delay_pending = false;
    if (command.code == FX_NOTE_DELAY) {
        tick.trigger_tick = command.param == player->tick;
        delay_pending = command.param > player->tick;
    } else {
        tick.trigger_tick = player->tick == 0;
    }
    if (tick.trigger_tick) trigger_note(player, ch, command);

    Modulation modulation;
    if (!delay_pending) {
        run_volume_column(ch, tick, &modulation);
        run_effect(player, ch, tick, &modulation);
    }
    if (ch->current_instrument && ch->sample) {
        update_panning(ch, modulation);
        update_volumes(player, ch, tick, modulation);
        update_period(player, ch, tick, modulation);
    }
    update_step(player, ch);
}

// What a continuous change moves by on this tick, in units of its amount.
void set_slide_fractions(const ModulePlayer* player, TickContext* tick) {
    switch (player->rules.slide_timing) {
    case SLIDES_SPREAD_OVER_THE_ROW:
        tick->tick_fraction = ((player->speed - 1) * UNITY) / player->speed;
        break;
    case SLIDES_AFTER_THE_FIRST_TICK:
        tick->tick_fraction = player->tick % player->speed == 0 ? 0 : UNITY;
        break;
    }
    tick->volume_slide_fraction = player->rules.fast_volume_slides ? UNITY : tick->tick_fraction;
}

// Triggers the notes of the current row that are due on this tick, runs the
// volume column and effect of every channel and sets each channel's volumes
// and step. Does not move `tick`.
void process_tick(ModulePlayer* player) {
    if (player->speed < 1) player->speed = FALLBACK_SPEED;
    TickContext tick;
    tick.trigger_tick = false;
    set_slide_fractions(player, &tick);

    const Pattern* pattern = current_pattern(player);
    // A row outside the pattern cannot come out of advance_row; the test
    // keeps the cell lookup inside the cells whatever state a caller left.
    const bool has_row = pattern && pattern->cells && player->row >= 0 && player->row < pattern->rows;
    const PatternCell* row_cells = has_row ? pattern_row(*pattern, player->row, player->module.channel_count) : nullptr;
    // IT's voices play on (and its background voices fade) where no
    // pattern plays.
    if (player->rules.commands == COMMANDS_IMPULSE_TRACKER) {
        process_impulse_tick(player, row_cells, tick);
        return;
    }
    if (!row_cells) return;
    const int count = playing_channel_count(player);
    for (int c = 0; c < count; ++c) process_channel(player, &player->channels[c], row_cells[c], tick);
}

bool song_ends_at(const ModulePlayer* player) {
    const Module& m = player->module;
    return player->order_pos >= MAX_ORDERS || player->order_pos < 0 ||
           m.orders[player->order_pos] == END_OF_SONG_ORDER || player->order_pos >= m.song_length;
}

// Order markers (254) are stepped over where the rules say so.
void skip_order_markers(ModulePlayer* player) {
    if (!player->rules.skips_order_markers) return;
    while (player->order_pos >= 0 && player->order_pos < MAX_ORDERS &&
           player->module.orders[player->order_pos] == ORDER_MARKER)
        player->order_pos += 1;
}

// The song end of the rules that end a song where it would play a row a
// second time: the row about to play is checked and remembered.
void note_row_played(ModulePlayer* player) {
    if (player->rules.song_end != SONG_END_AT_REPEATED_ROW || player->ended) return;
    if (row_was_played(player, player->order_pos, player->row)) {
        player->ended = 1;
        return;
    }
    mark_row_played(player, player->order_pos, player->row, true);
}

// After the last tick of a row: the next row, with pending breaks and jumps
// applied; `ended` at the song's end.
void advance_row(ModulePlayer* player) {
    const Module& m = player->module;
    player->tick = 0;
    player->pattern_delay = 0;
    player->fine_pattern_delay = 0;
    if (player->pending_order != NONE_PENDING) {
        player->order_pos = player->pending_order;
        player->pending_order = NONE_PENDING;
        player->row = -1;
        clear_pattern_loops(player);
        skip_order_markers(player);
    }
    if (player->pending_row != NONE_PENDING) {
        player->row = player->pending_row;
        player->pending_row = NONE_PENDING;
    } else {
        player->row += 1;
    }
    if (player->order_pos >= MAX_ORDERS || player->order_pos < 0) {
        player->ended = 1;
    } else {
        const Pattern* pattern = m.patterns[m.orders[player->order_pos]];
        if (!pattern) {
            player->ended = 1;
        } else if (player->row >= pattern->rows) {
            player->row = 0;
            player->order_pos += 1;
            clear_pattern_loops(player);
            skip_order_markers(player);
        }
    }
    if (song_ends_at(player)) player->ended = 1;
    note_row_played(player);
}

// One tick: its channels, then the next row after the row's last tick, and
// the frames that the tick lasts.
void run_tick(ModulePlayer* player) {
    process_tick(player);
    player->tick += 1;
    if (player->tick >= player->speed * (player->pattern_delay + 1) + player->fine_pattern_delay) {
        advance_row(player);
    }
    player->samples_per_tick = compute_samples_per_tick(player);
    player->tick_frames_left += player->samples_per_tick;
}

}  // namespace

std::int32_t compute_samples_per_tick(const ModulePlayer* player) {
    const std::int64_t tempo = player->tempo > 0 ? player->tempo : FALLBACK_TEMPO;
    const std::int64_t rate = player->mix_rate > 0 ? player->mix_rate : DEFAULT_MIX_RATE;
    // In 32 bits where the product fits (every rate a host uses): on 32-bit
    // targets a 64-bit division is a library call, and this runs every tick.
    std::int64_t frames = rate <= INT32_MAX / 5 && tempo <= INT32_MAX / 2
                              ? static_cast<std::int32_t>(rate) * 5 / (static_cast<std::int32_t>(tempo) * 2)
                              : rate * 5 / (tempo * 2);
    // At least one frame, so that every tick moves the output on.
    if (frames < 1) frames = 1;
    if (frames > MAX_SAMPLES_PER_TICK) frames = MAX_SAMPLES_PER_TICK;
    return static_cast<std::int32_t>(frames);
}

int restart_playback(ModulePlayer* player) {
    if (!player || player->module.kind == MODULE_NONE) return 0;
    player->rules = rules_for(player->module);
    player->ended = 0;
    player->tick = 0;
    // A file may hold a speed or tempo of 0, which would divide by zero in
    // tick_fraction and samples_per_tick: the formats' defaults stand in.
    player->speed = player->module.initial_speed > 0 ? player->module.initial_speed : FALLBACK_SPEED;
    player->tempo = player->module.initial_tempo > 0 ? player->module.initial_tempo : FALLBACK_TEMPO;
    player->samples_per_tick = compute_samples_per_tick(player);
    player->tick_frames_left = 0;
    player->row = 0;
    player->pending_order = NONE_PENDING;
    player->pending_row = NONE_PENDING;
    player->pattern_delay = 0;
    player->fine_pattern_delay = 0;
    player->order_pos = 0;
    skip_order_markers(player);
    player->global_volume =
        player->rules.header_global_volume ? clamp(player->module.initial_global_volume, 0, 64) * UNITY : FULL_VOLUME;
    player->global_volume_slide = 0;
    player->gain = UNITY;
    player->declick_left = 0;
    player->declick_right = 0;
    player->random_seed = RANDOM_SEED_START;
    for (int c = 0; c < MAX_CHANNELS; ++c) reset_channel(player, c, &player->channels[c]);
    clear_pattern_loops(player);
    player->voice_count = 0;
    if (player->rules.commands == COMMANDS_IMPULSE_TRACKER) restart_impulse_channels(player);
    std::memset(player->played_rows, 0, sizeof player->played_rows);
    note_row_played(player);
    return 1;
}

int render(ModulePlayer* player, void* out, std::int32_t* frames) {
    if (!frames) return 0;
    const std::int32_t n = *frames < 0 ? 0 : *frames;
    *frames = 0;
    if (!player || player->module.kind == MODULE_NONE || !out) return 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::int32_t want = n;
    // Every pass either mixes frames or adds a tick of at least one frame, so
    // the loop ends whatever the song does.
    for (;;) {
        if (player->tick_frames_left > 0) {
            if (player->tick_frames_left >= want) {
                mix_frames(player, bytes, want);
                player->tick_frames_left -= want;
                *frames = n;
                return (player->tick_frames_left == 0 && player->ended != 0) ? 0 : 1;
            }
            const std::int32_t run = player->tick_frames_left;
            mix_frames(player, bytes, run);
            bytes += static_cast<std::size_t>(run) * BYTES_PER_FRAME;
            want -= run;
            player->tick_frames_left = 0;
            if (player->ended != 0) {
                *frames = n - want;
                return 0;
            }
        }
        if (player->ended != 0) {
            // The call after the end: the song starts again, one tick of
            // silence first.
            restart_playback(player);
            player->tick_frames_left += player->samples_per_tick;
            continue;
        }
        run_tick(player);
    }
}

}  // namespace trk

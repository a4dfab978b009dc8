// The listing: every volume named or, with none named, every mounted
// volume, as a table for people or as records for programs.
#include "cli/cli.h"

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"
#include "volume/volume.h"

void run_listing(const run_settings* s, const arg_list* args)
{
    volume_request request;
    fill_request(s, args->item, args->count, &request);
    int count = survey_volumes(&request);
    int answered = 1, missing = 0;
    for (int i = 0; i < count; i++) {
        const surveyed_volume* v = surveyed(i);
        if (v->status == surveyed_missing || v->status == surveyed_not_mounted)
            missing = 1;
        else if (v->status != surveyed_measured)
            answered = 0;
        if (s->output_enabled)
            out_printf("%s %s %llu %llu\n", v->label, v->type, (unsigned long long)v->free_bytes,
                       (unsigned long long)v->size_bytes);
    }
    finish(missing ? outcome_path_missing : answered ? outcome_reported : outcome_volume_unknown);
}

function failures = run_isolated_cases(case_table)
% Runs every case of CASE_TABLE (a function returning a struct array with
% fields name, code, id and message) in its own octave-cli process, so that
% a crash of the host fails that case and the run goes on. Returns the
% number of failed cases.
  cases = feval(case_table);
  octave = getenv('OCTAVE_CLI');
  if isempty(octave)
    octave = 'octave-cli';
  end
  dirs = sprintf('addpath(''%s''); addpath(''%s'');', ...
                 fileparts(which('CubeSample')), fileparts(mfilename('fullpath')));
  failures = 0;
  for k = 1:numel(cases)
    cmd = sprintf('"%s" --no-history --norc --quiet --eval "%s exit(check_case(''%s'', %d))" 2>&1', ...
                  octave, dirs, case_table, k);
    [status, out] = system(cmd);
    if status == 0
      printf('ok      %s\n', cases(k).name);
    else
      failures = failures + 1;
      printf('FAILED  %s (exit %d)\n%s\n', cases(k).name, status, out);
    end
  end
  printf('%d passed, %d failed\n', numel(cases) - failures, failures);
end

function [status, out] = nifti_run(program, args)
% Runs PROGRAM with the arguments ARGS (a cell array of strings) as they
% are, with no shell between, and returns its exit status and standard
% output; its standard error goes to ours.
  [in, pipe, pid] = popen2(program, args);
  if pid < 0
    status = -1;
    out = '';
    return
  end
  fclose(in);
  out = '';
  exited = false;
  while true
    s = fgets(pipe);
    if ischar(s)
      out = [out s]; %#ok<AGROW>
      continue
    end
    if exited
      break
    end
    % The pipe does not block: once the program has ended, what it wrote
    % is read to the end.
    [p, st] = waitpid(pid, WNOHANG());
    exited = p == pid;
    if ~exited
      pause(0.01);
    end
    fclear(pipe);
  end
  fclose(pipe);
  status = WEXITSTATUS(st);
end

function status = check_case(case_table, k)
% One case of an isolated run: 0 when CODE raises the error with identifier
% ID whose message contains MESSAGE.
  cases = feval(case_table);
  c = cases(k);
  try
    eval([c.code ';']);
    printf('no error from: %s\n', c.code);
    status = 1;
    return;
  catch err
  end
  if ~strcmp(err.identifier, c.id) || isempty(strfind(err.message, c.message))
    printf('got [%s] "%s"\nwanted [%s] "...%s..."\n', err.identifier, err.message, c.id, c.message);
    status = 1;
  else
    status = 0;
  end
end

program RunErr;

{ RunError reports the error and exits with its number. }

begin
  RunError(201);
  WriteLn('after');
end.

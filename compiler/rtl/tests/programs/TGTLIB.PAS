library TGTLIB;

uses TGTWORK;

procedure Run; stdcall;
begin
  Work;
end;

exports Run;

begin
end.

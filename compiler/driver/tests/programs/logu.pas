unit logu;
interface
procedure Log(const s: string);
procedure LogNum(const s: string; n: LongInt);
var lines: Integer;
implementation
uses stru;
procedure Log(const s: string); begin Inc(lines); WriteLn(lines, ': ', s) end;
procedure LogNum(const s: string; n: LongInt); begin Inc(lines); WriteLn(lines, ': ', Upper(s), ' = ', n) end;
begin lines := 0; end.

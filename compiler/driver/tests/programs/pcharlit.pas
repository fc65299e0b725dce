program pcharlit;
{ String literals where a PChar is wanted, and SizeOf of open strings. }
{$P+}
type
  TRec = record p: PChar; n: Integer end;
const
  Greeting: PChar = 'typed';
var
  p, q: PChar;
  r: TRec;
  s20: string[20];
  s: string;
  i: Integer;

procedure Show(x: PChar); begin WriteLn(x) end;
function Pick(b: Boolean): PChar;
begin if b then Pick := 'yes' else Pick := 'no' end;
procedure Sizes(var s: string); begin WriteLn(SizeOf(s), ' ', SizeOf(s) - 1) end;
procedure Count(const s: string); begin WriteLn(SizeOf(s)) end;

begin
  p := 'pc'; WriteLn(p);
  Show('lit');
  Show(Pick(True)); Show(Pick(False));
  r.p := 'field'; r.n := 1; WriteLn(r.p);
  q := p; if q = p then WriteLn('same');
  i := 0; while p[i] <> #0 do Inc(i); WriteLn(i);
  WriteLn(Greeting);
  WriteLn(PChar('cast'));
  Sizes(s20); Sizes(s);
  Count(s20);
end.
